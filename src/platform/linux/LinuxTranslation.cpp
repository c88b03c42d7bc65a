#include "platform/linux/LinuxTranslation.h"

#include "core/Translation.h"

#include <filesystem>
#include <system_error>

#if HORALIS_GETTEXT
#include <libintl.h>
#include <locale.h>
#endif

namespace horalis::platform {

#if HORALIS_GETTEXT

namespace {

constexpr const char* Domain = "horalis";

// The environment's message locale, used for our look-ups only: setting it
// for the whole process would also translate strerror() and friends, whose
// texts end up in logs. Written once before threads, read-only after.
locale_t MessagesLocale = nullptr;

const char* LookUp(const char* msgid) {
    const locale_t previous = ::uselocale(MessagesLocale);
    const char* text = ::dgettext(Domain, msgid);
    ::uselocale(previous);
    return text;
}

} // namespace

std::string CatalogueFolder(const std::string& executablePath) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path programs = fs::path(executablePath).parent_path().parent_path();
    for (const fs::path& folder : {programs / "locale", programs / "share" / "locale"})
        if (!executablePath.empty() && fs::is_directory(folder, error))
            return folder.string();
    return HORALIS_LOCALE_DIR;
}

void StartGettextTranslation(const std::string& executablePath) {
    if (MessagesLocale == nullptr) {
        // Unknown or absent locales leave the texts as they are, as gettext
        // does for a program that calls setlocale.
        MessagesLocale = ::newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(nullptr));
        if (MessagesLocale == nullptr)
            return;
    }
    ::bindtextdomain(Domain, CatalogueFolder(executablePath).c_str());
    // Our catalogues are UTF-8 and so are our terminals; the process's
    // character locale stays "C", which would turn every umlaut into "?".
    ::bind_textdomain_codeset(Domain, "UTF-8");
    ::textdomain(Domain);
    SetTextLookup(&LookUp);
}

#else

std::string CatalogueFolder(const std::string&) {
    return "";
}

void StartGettextTranslation(const std::string&) {}

#endif

} // namespace horalis::platform
