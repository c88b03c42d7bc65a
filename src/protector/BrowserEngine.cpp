/*
 * Finds out which web engine a process is built on from the files mapped into it.
 * EngineOfMappedFiles lowercases their base names into a set and tests Gecko, Chromium, WebKit and
 * Qt WebEngine markers in that order. BrowserEngines wraps it with a cache per process id. Keep
 * prunes that cache to the processes the caller still sees.
 */
#include "protector/BrowserEngine.h"

#include "platform/Processes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace horalis {
namespace {

// Both separators are handled, so "/usr/lib/Firefox/LIBXUL.so" and "C:\\App\\XUL.DLL" become
// "libxul.so" and "xul.dll".
std::string LowerBaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool StartsWith(const std::string& text, const char* prefix) {
    // rfind from position 0 can only match at the start, which makes this a plain prefix test.
    return text.rfind(prefix, 0) == 0;
}

// Files only the engine's own builds carry. Chromium's data files come in
// pairs, so one file of the same name elsewhere does not make a browser.
constexpr std::array<const char*, 3> ChromiumDataFiles = {"resources.pak", "chrome_100_percent.pak",
                                                          "v8_context_snapshot.bin"};
constexpr std::array<const char*, 2> ChromiumLibraries = {"chrome.dll", "msedge.dll"};
constexpr std::array<const char*, 3> GeckoFiles = {"libxul.so", "xul.dll", "omni.ja"};
constexpr std::array<const char*, 3> WebKitPrefixes = {"libwebkit2gtk-", "libwebkitgtk-6",
                                                       "libwpewebkit-"};
constexpr std::array<const char*, 4> QtWebEnginePrefixes = {
    "libqt5webenginecore", "libqt6webenginecore", "qt5webenginecore", "qt6webenginecore"};

} // namespace

std::string BrowserEngineName(BrowserEngine engine) {
    switch (engine) {
    // The names are meant for log lines.
    case BrowserEngine::Chromium:
        return "Chromium";
    case BrowserEngine::Gecko:
        return "Gecko";
    case BrowserEngine::WebKit:
        return "WebKit";
    case BrowserEngine::QtWebEngine:
        return "Qt WebEngine";
    case BrowserEngine::None:
        break;
    }
    // None, and any value not listed, gives an empty name.
    return "";
}

BrowserEngine EngineOfMappedFiles(const std::vector<std::string>& mappedFiles) {
    std::set<std::string> names;
    for (const auto& file : mappedFiles)
        names.insert(LowerBaseName(file));
    // Gecko and Chromium markers need an exact base-name match; WebKit and Qt WebEngine below only
    // need a prefix.
    auto has = [&](const char* name) { return names.count(name) != 0; };
    // Gecko first: a Chromium-based program never carries libxul, while a
    // Gecko one might map an ICU data file of its own.
    if (std::any_of(GeckoFiles.begin(), GeckoFiles.end(), has))
        return BrowserEngine::Gecko;
    // Either library alone marks Chromium. Otherwise icudtl.dat needs a partner: icudtl.dat with
    // resources.pak gives Chromium, while icudtl.dat alone gives nothing.
    if (std::any_of(ChromiumLibraries.begin(), ChromiumLibraries.end(), has) ||
        (has("icudtl.dat") && std::any_of(ChromiumDataFiles.begin(), ChromiumDataFiles.end(), has)))
        return BrowserEngine::Chromium;
    // Names are visited in sorted order, and the first name matching a WebKit or a Qt WebEngine
    // prefix decides.
    for (const auto& name : names) {
        if (std::any_of(WebKitPrefixes.begin(), WebKitPrefixes.end(),
                        [&](const char* prefix) { return StartsWith(name, prefix); }))
            return BrowserEngine::WebKit;
        if (std::any_of(QtWebEnginePrefixes.begin(), QtWebEnginePrefixes.end(),
                        [&](const char* prefix) { return StartsWith(name, prefix); }))
            return BrowserEngine::QtWebEngine;
    }
    return BrowserEngine::None;
}

BrowserEngines::BrowserEngines(MappedFilesOf mappedFiles) : m_mappedFiles(std::move(mappedFiles)) {
    // Without a lister given, the running system's process table supplies the mapped files.
    if (!m_mappedFiles)
        m_mappedFiles = [](long pid) { return platform::Processes().MappedFiles(pid); };
}

BrowserEngine BrowserEngines::EngineOf(long pid) {
    // Process ids of zero or below name no process and are never looked up or cached.
    if (pid <= 0)
        return BrowserEngine::None;
    const auto known = m_engines.find(pid);
    if (known != m_engines.end())
        return known->second;
    const auto files = m_mappedFiles(pid);
    const auto engine = EngineOfMappedFiles(files);
    // A process hidden from us (another user's, or gone) is asked again.
    if (!files.empty())
        m_engines[pid] = engine;
    return engine;
}

void BrowserEngines::Keep(const std::vector<long>& pids) {
    // Each cached pid is searched for in the list, so a pass costs cached entries times listed
    // pids.
    for (auto it = m_engines.begin(); it != m_engines.end();)
        it = std::find(pids.begin(), pids.end(), it->first) != pids.end() ? std::next(it)
                                                                          : m_engines.erase(it);
}

} // namespace horalis
