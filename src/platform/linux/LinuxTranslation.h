#pragma once

#include <string>

namespace horalis::platform {

// The catalogue "horalis" for the language of the environment's message
// locale, looked up in the first folder of: "locale" beside the program's
// folder (a build tree: build/bin/.. /locale), "share/locale" beside it (an
// installation under any prefix), the configured installation folder.
void StartGettextTranslation(const std::string& executablePath);

// The folder StartGettextTranslation reads catalogues from for a program at
// `executablePath`; "" without gettext.
std::string CatalogueFolder(const std::string& executablePath);

} // namespace horalis::platform
