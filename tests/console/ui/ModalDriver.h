#pragma once

#include "QtPrinting.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace horalis::test {

// Acts on modal windows that code under test opens with exec(): each step
// waits (on the event loop, up to 10 s) for a modal window other than the one
// the previous step handled, then runs on it. A step that never gets its
// window fails the test when the driver is destroyed or Finish() is called.
//
//   ModalDriver driver;
//   driver.Then([](QWidget* dialog) { ...fill in...; Accept(dialog); });
//   editor.exec();
//   driver.Finish();
class ModalDriver {
public:
    using Step = std::function<void(QWidget* modal)>;

    ModalDriver();
    ~ModalDriver();

    ModalDriver& Then(Step step);
    // The same for the next modal window of class `className` (others that
    // come and go meanwhile, a progress window, are left alone).
    ModalDriver& ThenFor(const char* className, Step step);

    // Waits until every step has run; false (and a test failure) when one
    // timed out.
    bool Finish();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Turns a hang into a failure: a modal window that no step takes within a
// generous time (5 s) is recorded and closed.
class UnhandledModals {
public:
    UnhandledModals();
    ~UnhandledModals();
    UnhandledModals(const UnhandledModals&) = delete;
    UnhandledModals& operator=(const UnhandledModals&) = delete;

    // "objectName: message text" of each window closed this way.
    const QStringList& Seen() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The text of a message box (its text and informative text), empty when
// `modal` is not one.
QString MessageText(QWidget* modal);

// Presses the button of a message box or a dialog with this text ("OK",
// "Cancel", "&Yes"; mnemonics ignored); fails the test when there is none.
void PressButton(QWidget* modal, const QString& text);

// accept() on a dialog, else close().
void Accept(QWidget* modal);
void Reject(QWidget* modal);

} // namespace horalis::test
