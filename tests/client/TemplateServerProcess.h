#pragma once

#include "support/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace horalis::test {

// A real HoraSrv on 127.0.0.1 serving a real embedded database that
// horalis-admin made, all below one folder of the test's.
class TemplateServerProcess {
public:
    // Creates the database; a failure is recorded as a test failure.
    explicit TemplateServerProcess(std::string folder);
    ~TemplateServerProcess();

    // Runs horalis-admin with `arguments` (and, when `database`, the
    // database's settings); false, recorded as a test failure with the
    // program's output, when it did not succeed.
    bool Admin(std::vector<std::string> arguments, bool database = true) const;
    // A template made with "template new" (`newArguments` after the file
    // name) and imported (replacing one of the same name); its stream as the
    // database holds it, "" on failure.
    std::string AddTemplate(const std::string& name, const std::vector<std::string>& newArguments,
                            bool replace = false) const;
    // Starts HoraSrv and waits until it accepts connections.
    bool Start();
    void Stop();
    unsigned short Port() const { return m_port; }
    const std::string& Folder() const { return m_folder; }

private:
    std::vector<std::string> Environment() const;

    std::string m_folder;
    std::string m_databaseSettings;
    unsigned short m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
};

} // namespace horalis::test
