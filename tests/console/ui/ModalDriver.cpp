/*
 * Answers modal windows for tests by polling QApplication::activeModalWidget() on timers.
 * ModalDriver keeps its steps in a shared State; every 10 ms its timer matches the front step to a
 * visible modal window other than the last one handled, pops the step and runs it from a
 * zero-delay single shot. Each step has 10 s. Past that the queue is dropped and the window
 * rejected, and Finish() reports the timeout. UnhandledModals rejects and records any window left
 * up for 5 s, and the free functions read and answer windows.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>

namespace horalis::test {

struct ModalDriver::State {
    struct Pending {
        Step step;
        const char* className = nullptr; // null: any modal window
    };
    std::deque<Pending> steps;
    // Becomes null when the window is deleted; while the window lives, it is never handed to a
    // second step, even if it is still up after its own step.
    QPointer<QWidget> lastHandled;
    QDeadlineTimer deadline;
    QTimer timer;
    bool timedOut = false;
};

namespace {
constexpr int StepLimitMs = 10000;
}

ModalDriver::ModalDriver()
    : m_state(std::make_shared<State>())
{
    m_state->timer.setInterval(10);
    std::weak_ptr<State> weak = m_state;
    QObject::connect(&m_state->timer, &QTimer::timeout, [weak] {
        auto state = weak.lock();
        if (!state || state->steps.empty())
            return;
        QWidget* modal = QApplication::activeModalWidget();
        const char* wanted = state->steps.front().className;
        if (modal != nullptr && modal != state->lastHandled && modal->isVisible() &&
            (wanted == nullptr || modal->inherits(wanted))) {
            Step step = std::move(state->steps.front().step);
            state->steps.pop_front();
            state->lastHandled = modal;
            state->deadline = QDeadlineTimer(StepLimitMs);
            // Run outside this timer's handler: a step that opens another
            // modal window (a button that shows a message box) must not keep
            // the timer from finding that one.
            QTimer::singleShot(0, modal, [step = std::move(step), modal = QPointer<QWidget>(modal)] {
                if (modal)
                    step(modal);
            });
            return;
        }
        // Reached only on a tick with no match, so a window found on the tick the deadline passes
        // still gets its step.
        if (state->deadline.hasExpired()) {
            state->timedOut = true;
            state->steps.clear();
            // Let the code under test go on rather than hang the run.
            if (modal != nullptr)
                Reject(modal);
        }
    });
}

ModalDriver::~ModalDriver()
{
    // A driver left without Finish() still waits for its steps here and reports a timeout as a
    // test failure.
    Finish();
}

ModalDriver& ModalDriver::Then(Step step)
{
    return ThenFor(nullptr, std::move(step));
}

ModalDriver& ModalDriver::ThenFor(const char* className, Step step)
{
    // The clock starts with the first queued step; steps added while others wait do not extend the
    // current wait.
    if (m_state->steps.empty())
        m_state->deadline = QDeadlineTimer(StepLimitMs);
    m_state->steps.push_back({std::move(step), className});
    m_state->timer.start();
    return *this;
}

bool ModalDriver::Finish()
{
    // Each pass runs events for up to 10 ms, and the timer ticks during them; the loop ends when
    // every step ran or the deadline branch set timedOut.
    while (!m_state->steps.empty() && !m_state->timedOut)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    m_state->timer.stop();
    const bool ok = !m_state->timedOut;
    EXPECT_TRUE(ok) << "a modal window the test waited for never appeared";
    m_state->timedOut = false;
    return ok;
}

struct UnhandledModals::State {
    QTimer timer;
    QPointer<QWidget> current;
    QDeadlineTimer since;
    QStringList seen;
};

UnhandledModals::UnhandledModals()
    : m_state(std::make_unique<State>())
{
    State* state = m_state.get();
    state->timer.setInterval(50);
    QObject::connect(&state->timer, &QTimer::timeout, [state] {
        QWidget* modal = QApplication::activeModalWidget();
        // A different window, or none, restarts the 5 s clock. A window that stays active is found
        // unchanged at every 50 ms tick until 5 s have passed, and the next tick records and
        // rejects it.
        if (modal != state->current) {
            state->current = modal;
            state->since = QDeadlineTimer(5000);
        } else if (modal != nullptr && state->since.hasExpired()) {
            state->seen.append(modal->objectName() + QStringLiteral(": ") + MessageText(modal));
            Reject(modal);
        }
    });
    state->timer.start();
}

UnhandledModals::~UnhandledModals() = default;

const QStringList& UnhandledModals::Seen() const
{
    return m_state->seen;
}

QString MessageText(QWidget* modal)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr)
        return {};
    return box->informativeText().isEmpty() ? box->text()
                                            : box->text() + QLatin1Char('\n') + box->informativeText();
}

void PressButton(QWidget* modal, const QString& text)
{
    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
        // Both sides drop their ampersands before comparing, so "&Yes" and "Yes" match; the first
        // match in findChildren order is clicked.
        if (button->text().remove(QLatin1Char('&')) == QString(text).remove(QLatin1Char('&'))) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button \"" << text.toStdString() << "\" on " << modal->objectName().toStdString();
}

void Accept(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->accept();
    else
        modal->close();
}

void Reject(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

} // namespace horalis::test
