// The console program: one per user session; the manager's start checked
// (and the console password asked) before the main window is built.
#include "console/data/MPManager.h"
#include "console/ui/ConsoleInstanceLock.h"
#include "console/ui/MainForm.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <memory>

namespace {

horalis::TMPManager::Places PlacesFrom(const QCommandLineParser& arguments)
{
    horalis::TMPManager::Places places;
    places.dataFolder = arguments.value(QStringLiteral("data")).toStdString();
    places.databaseSettingsFile = arguments.value(QStringLiteral("settings")).toStdString();
    places.programFolder = QCoreApplication::applicationDirPath().toStdString();
    return places;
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
    horalis::ConsoleInstanceLock instance;
    if (!instance.Acquired())
        return 0;

    const horalis::TMPManager::Places places = PlacesFrom(arguments);
    auto window = std::make_unique<horalis::TMainForm>(std::make_unique<horalis::TMPManager>(places));
    if (!window->Initialise())
        return 1;
    window->show();
    QTimer::singleShot(0, window.get(), [&window] {
        if (!window->RunStartup())
            window->close();
    });
    return app.exec();
}
