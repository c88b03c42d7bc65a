#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace horalis {

// The web engines a browser is built on. A program is recognised by the
// engine's own files it maps, which stay the same whatever it calls itself
// or its windows.
enum class BrowserEngine { None, Chromium, Gecko, WebKit, QtWebEngine };

// "Chromium", "Gecko", "WebKit", "Qt WebEngine"; "" for None.
std::string BrowserEngineName(BrowserEngine engine);

// The engine whose files are among `mappedFiles` (paths, any separator),
// None when there is none.
BrowserEngine EngineOfMappedFiles(const std::vector<std::string>& mappedFiles);

// The engine of each process that shows windows, looked up once per process
// (a running program keeps its engine). Used by one thread.
class BrowserEngines {
public:
    using MappedFilesOf = std::function<std::vector<std::string>(long pid)>;

    // `mappedFiles` gives a process's mapped files; null: the platform's.
    explicit BrowserEngines(MappedFilesOf mappedFiles = {});

    BrowserEngine EngineOf(long pid);
    // Forgets every process but `pids` (the ids of ended processes come
    // again for other programs).
    void Keep(const std::vector<long>& pids);

private:
    MappedFilesOf m_mappedFiles;
    std::map<long, BrowserEngine> m_engines;
};

} // namespace horalis
