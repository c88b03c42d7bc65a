/*
 * Lets job threads ask for an SSH password on the UI thread and block until it is answered. The
 * prompt object and every returned callback share one State behind a mutex. Each callback holds
 * that State weakly, posts the question to the window's thread, then waits on the condition
 * variable. Close ends present and later waits for good, while CancelWaiting ends only the waits
 * begun before it.
 */
#include "console/ui/SshPasswordPrompt.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <mutex>

namespace horalis {

struct SshPasswordPrompt::State {
    std::mutex mutex;
    std::condition_variable answered;
    bool closed = false;
    std::uint64_t generation = 0; // raised by CancelWaiting
    QPointer<QWidget> window;
    Asker asker;
};

namespace {

bool AskWithDialog(QWidget* window, const QString& user, const QString& host, QString& password)
{
    bool ok = false;
    password = QInputDialog::getText(
        window, QCoreApplication::translate("SshPasswordPrompt", "SSH Login"),
        QCoreApplication::translate("SshPasswordPrompt", "Password of %1 on %2:").arg(user, host),
        QLineEdit::Password, QString(), &ok);
    return ok;
}

} // namespace

SshPasswordPrompt::SshPasswordPrompt(QWidget* window)
    : m_state(std::make_shared<State>())
{
    m_state->window = window;
}

SshPasswordPrompt::~SshPasswordPrompt()
{
    Close();
}

void SshPasswordPrompt::SetAsker(Asker asker)
{
    std::lock_guard lock(m_state->mutex);
    m_state->asker = std::move(asker);
}

void SshPasswordPrompt::CancelWaiting()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->generation;
    m_state->answered.notify_all();
}

void SshPasswordPrompt::Close()
{
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->answered.notify_all();
}

TPasswordPrompt SshPasswordPrompt::Prompt() const
{
    // Held weakly, so a callback that outlives the prompt object finds no state and answers false.
    std::weak_ptr<State> weak = m_state;
    return [weak](const std::string& user, const std::string& host, std::string& password) {
        const auto state = weak.lock();
        if (!state)
            return false;
        QWidget* window = nullptr;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->closed || !state->window)
                return false;
            window = state->window;
            // The generation taken at the start lets a later CancelWaiting be told apart from
            // earlier ones.
            generation = state->generation;
        }
        // The answer travels back through a shared slot: the job may have
        // stopped waiting by the time the dialog closes.
        struct Answer {
            bool done = false;
            bool given = false;
            std::string text;
        };
        auto answer = std::make_shared<Answer>();
        const QString qUser = QString::fromStdString(user);
        const QString qHost = QString::fromStdString(host);
        // Queued to the window's thread, which shows the dialog while this job thread blocks
        // below; the posted call keeps the state and the answer slot alive.
        QMetaObject::invokeMethod(
            window,
            [state, answer, qUser, qHost, window] {
                QString typed;
                Asker asker;
                {
                    std::lock_guard lock(state->mutex);
                    if (state->closed)
                        return void(answer->done = true);
                    asker = state->asker;
                }
                // The lock is not held while asking, so Close, CancelWaiting and other callbacks
                // can proceed during a long dialog.
                const bool given = asker ? asker(qUser, qHost, typed) : AskWithDialog(window, qUser, qHost, typed);
                std::lock_guard lock(state->mutex);
                answer->given = given;
                answer->text = typed.toStdString();
                // Overwrites the typed QString's characters once they have been copied.
                typed.fill(QLatin1Char('\0'));
                answer->done = true;
                state->answered.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(state->mutex);
        state->answered.wait(
            lock, [&] { return answer->done || state->closed || state->generation != generation; });
        if (!answer->done || !answer->given)
            return false;
        // The swap moves the text without copying it; the slot then holds the caller's previous
        // string, which is zeroed.
        password.swap(answer->text);
        std::fill(answer->text.begin(), answer->text.end(), '\0');
        return true;
    };
}

} // namespace horalis
