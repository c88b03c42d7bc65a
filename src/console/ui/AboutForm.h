#pragma once

#include <QDialog>

class QLabel;

namespace horalis {

// The about box: the versions of the console, of the agent and of the
// server program beside it, and the operating system.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    // `programFile` is the console's own program; the agent and the server
    // are looked for in its folder. Empty: the running program.
    explicit TAboutForm(QWidget* parent = nullptr, const QString& programFile = {});

    QLabel* AppVersionLbl = nullptr;
    QLabel* AgentVersionLbl = nullptr;
    QLabel* ServerVersionLbl = nullptr;
    QLabel* OSVersionLbl = nullptr;
};

// The operating system's name as the about box shows it: the name of the
// Windows version class, or, where that class does not apply, the name the
// system gives itself.
QString OperatingSystemName();

} // namespace horalis
