#pragma once

#include <QString>

#include <string>

class QWidget;

namespace horalis {

// Information the user can silence: shown with a "Don't show this again"
// check box unless key `key` of section "OneTimeInfo" in "Messages.ini" of
// `dataFolder` is true; the box's state is written back to that key (a file
// that cannot be written leaves the information to come again). True when
// it was shown.
bool ShowOneTimeInfo(QWidget* parent, const std::string& dataFolder, const QString& key,
                     const QString& text);

// Where the choices are kept, within the data folder.
std::string OneTimeInfoFile(const std::string& dataFolder);

} // namespace horalis
