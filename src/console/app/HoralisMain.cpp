// The console program: one per user session; the manager's start checked
// (and the console password asked) before the main window is built behind
// the splash.
#include "console/data/MPManager.h"
#include "console/ui/ConsoleInstanceLock.h"
#include "console/ui/MainForm.h"
#include "console/ui/ConsoleStartup.h"
#include "console/ui/SplashForm.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {

using namespace horalis;

constexpr int SplashMinimumMs = 3000;

TMPManager::Places PlacesFrom(const QCommandLineParser& arguments)
{
    TMPManager::Places places;
    places.dataFolder = arguments.value(QStringLiteral("data")).toStdString();
    places.databaseSettingsFile = arguments.value(QStringLiteral("settings")).toStdString();
    places.programFolder = QCoreApplication::applicationDirPath().toStdString();
    return places;
}

// Runs the event loop (so windows paint and respond) until `done` holds.
void ProcessEventsUntil(const std::function<bool()>& done)
{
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

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Horalis"));
    QApplication::setApplicationDisplayName(QCoreApplication::translate("MainForm", "Horalis Console"));

    QCommandLineParser arguments;
    arguments.setApplicationDescription(
        QCoreApplication::translate("main", "The Horalis console: PCs, users and their time templates."));
    arguments.addHelpOption();
    arguments.addOption({QStringLiteral("data"),
                         QCoreApplication::translate("main", "The console's data folder (Config.ini)."),
                         QStringLiteral("folder")});
    arguments.addOption({QStringLiteral("settings"),
                         QCoreApplication::translate("main", "The database settings file (Settings.ini)."),
                         QStringLiteral("file")});
    arguments.process(app);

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
