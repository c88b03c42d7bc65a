#pragma once

#include "console/network/SshSession.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace horalis {

// Asks the administrator for a PC's SSH password when a job needs one: the
// job thread waits while the question is put on the UI thread. Once closed
// (before the window stops the jobs) every waiting and later question is
// answered "no password" at once, so a stop never waits for a dialog.
class SshPasswordPrompt {
public:
    // The question itself, on the UI thread; true with the password typed.
    using Asker = std::function<bool(const QString& user, const QString& host, QString& password)>;

    // Dialogs are modal to `window`.
    explicit SshPasswordPrompt(QWidget* window);
    ~SshPasswordPrompt();
    SshPasswordPrompt(const SshPasswordPrompt&) = delete;
    SshPasswordPrompt& operator=(const SshPasswordPrompt&) = delete;

    // What the manager calls on its job threads.
    TPasswordPrompt Prompt() const;
    // Replaces the dialog (tests answer here).
    void SetAsker(Asker asker);
    // Questions waiting now get "no password" (before the jobs are stopped
    // on the UI thread, which then cannot show their dialogs); later ones
    // are asked again.
    void CancelWaiting();
    void Close();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace horalis
