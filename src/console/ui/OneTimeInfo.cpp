/*
 * Shows a message only until the user silences it: ShowOneTimeInfo reads the key's flag from
 * Messages.ini in the data folder and returns false without showing anything when it is set;
 * otherwise it runs a modal information box with a check box, stores the box's state under the key
 * and returns true.
 */
#include "console/ui/OneTimeInfo.h"

#include "core/IniFile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>

#include <filesystem>

namespace horalis {

namespace {

constexpr const char* Section = "OneTimeInfo";

QString Tr(const char* text) {
    return QCoreApplication::translate("OneTimeInfo", text);
}

} // namespace

std::string OneTimeInfoFile(const std::string& dataFolder) {
    return (std::filesystem::path(dataFolder) / "Messages.ini").string();
}

bool ShowOneTimeInfo(QWidget* parent, const std::string& dataFolder, const QString& key,
                     const QString& text) {
    const std::string name = key.toStdString();
    IniFile messages(OneTimeInfoFile(dataFolder));
    // With false as the fallback, a key not yet in the file lets the information show.
    if (messages.ReadBool(Section, name, false))
        return false;

    QMessageBox box(QMessageBox::Information, Tr("Information"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("OneTimeInfo"));
    box.setCheckBox(new QCheckBox(Tr("Don't show this again"), &box));
    box.exec();

    // A file that could not be read is not written over (IniFile refuses).
    messages.WriteBool(Section, name, box.checkBox()->isChecked());
    // The file is written once, after the box closes; an unchecked box stores false, so the
    // information comes again next time.
    messages.UpdateFile();
    return true;
}

} // namespace horalis
