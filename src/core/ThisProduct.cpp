/*
 * Joins the common data folder with the company and product folder levels, adding a separator only
 * where one is missing.
 */
#include "core/ThisProduct.h"

namespace horalis {

std::string ProductDataFolder(const std::string& commonAppDataFolder) {
    std::string folder = commonAppDataFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + CompanyName + '/' + ProductName + '/';
}

} // namespace horalis
