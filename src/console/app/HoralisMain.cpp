// The console program: one per user session; the manager's start checked
// (and the console password asked) before the main window is built behind
// the splash.
#include "console/data/MPManager.h"
#include "console/data/StatusLog.h"
#include "console/ui/ConsoleInstanceLock.h"
#include "console/ui/ConsoleStartup.h"
#include "console/ui/MainForm.h"
#include "console/ui/SplashForm.h"
#include "platform/FileSystem.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace horalis;

constexpr int SplashMinimumMs = 3000;

TMPManager::Places PlacesFrom(const QCommandLineParser& arguments) {
    TMPManager::Places places;
    places.dataFolder = arguments.value(QStringLiteral("data")).toStdString();
    places.databaseSettingsFile = arguments.value(QStringLiteral("settings")).toStdString();
    places.programFolder = QCoreApplication::applicationDirPath().toStdString();
    return places;
}

void NameTheApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Horalis"));
    QCoreApplication::setApplicationVersion(
        QString::fromStdString(FileVersionText(platform::FileSystem().ExecutablePath())));
}

void DescribeArguments(QCommandLineParser& arguments) {
    arguments.setApplicationDescription(QCoreApplication::translate(
        "main",
        "The Horalis console: the PCs and users of the network, the time templates they get\n"
        "and the agents that apply them. One console runs per user session; it needs a\n"
        "display. Its first start runs the setup wizard, which writes Config.ini in the\n"
        "data folder and the settings files of the server and the agents."));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.addOption(
        {QStringLiteral("data"),
         QCoreApplication::translate(
             "main", "The console's data folder, with Config.ini (default: the product data "
                     "folder, /var/lib/Tellwright/Horalis)."),
         QStringLiteral("folder")});
    arguments.addOption(
        {QStringLiteral("settings"),
         QCoreApplication::translate(
             "main", "The database settings file (default: Settings.ini beside the program, "
                     "else /etc/horalis/Settings.ini)."),
         QStringLiteral("file")});
}

// The status-log switches ("/Debug-All", "-debug-PC7") go to the engine; the
// parser gets the rest, as it would refuse them.
QStringList TakeStatusLogSwitches(const QStringList& arguments) {
    std::vector<std::string> switches;
    QStringList rest;
    for (const QString& argument : arguments) {
        const bool statusLogSwitch =
            argument.size() > 7 && (argument.front() == u'/' || argument.front() == u'-') &&
            argument.mid(1, 6).compare(QStringLiteral("debug-"), Qt::CaseInsensitive) == 0;
        if (statusLogSwitch)
            switches.push_back(argument.toStdString());
        else
            rest.push_back(argument);
    }
    StatusLog::SetCommandLine(switches);
    return rest;
}

// Whether the command line asks only for a text: help or the version.
bool AnswersWithoutWindows(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "-?" ||
            argument == "--help-all" || argument == "--version" || argument == "-v")
            return true;
    }
    return false;
}

// Runs the event loop (so windows paint and respond) until `done` holds.
void ProcessEventsUntil(const std::function<bool()>& done) {
    if (done())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    // --help and --version need no display: answered before the window
    // system is opened (also the source of the manual page, see help2man).
    if (AnswersWithoutWindows(argc, argv)) {
        QCoreApplication app(argc, argv);
        NameTheApplication();
        QCommandLineParser arguments;
        DescribeArguments(arguments);
        arguments.process(app); // prints the text and ends the program
        return 0;
    }

    QApplication app(argc, argv);
    NameTheApplication();
    QApplication::setApplicationDisplayName(
        QCoreApplication::translate("MainForm", "Horalis Console"));

    QCommandLineParser arguments;
    DescribeArguments(arguments);
    arguments.process(TakeStatusLogSwitches(QCoreApplication::arguments()));

    // A second console of this session leaves quietly.
    ConsoleInstanceLock instance;
    if (!instance.Acquired())
        return 0;

    const TMPManager::Places places = PlacesFrom(arguments);
    if (!MayStart(places))
        return 1;

    auto splash = std::make_unique<TSplashForm>();
    splash->show();
    ProcessEventsUntil([&] { return splash->Shown(); });
    QElapsedTimer shown;
    shown.start();

    auto window = std::make_unique<TMainForm>(std::make_unique<TMPManager>(places));
    if (!window->Initialise())
        return 1;
    // The splash stays up a moment on a good start, whatever the speed.
    ProcessEventsUntil([&] { return shown.elapsed() >= SplashMinimumMs; });
    splash.reset();
    window->show();
    QTimer::singleShot(0, window.get(), [&window] {
        if (!window->RunStartup())
            window->close();
    });
    return app.exec();
}
