/*
 * Drives the horalis-admin tool and the HoraSrv server as child processes, all working inside one
 * test folder. The constructor creates the db and run subfolders, writes the database settings
 * file and runs create-db, so Admin and AddTemplate work before Start is ever called. Start writes
 * the server's INI with a fresh loopback port, launches HoraSrv and polls until it accepts a TCP
 * connection. Every child gets the same environment, which points the data, runtime and unit
 * directories below the folder. Stop, which the destructor also calls, ends the server if one was
 * launched.
 */
#include "TemplateServerProcess.h"

#include "core/FileUtils.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace horalis::test {
namespace fs = std::filesystem;
namespace {

// Makes one TCP connection attempt to the loopback port and reports whether connect succeeded.
// When it does, a "BYE" line is sent before closing. MSG_NOSIGNAL turns a peer that has already
// hung up into an error return instead of a SIGPIPE that would end the test binary.
bool Accepts(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected)
        ::send(fd, "BYE\r\n", 5, MSG_NOSIGNAL);
    ::close(fd);
    return connected;
}

} // namespace

TemplateServerProcess::TemplateServerProcess(std::string folder) : m_folder(std::move(folder)) {
    fs::create_directories(m_folder + "/db");
    fs::create_directories(m_folder + "/run");
    m_databaseSettings = m_folder + "/Settings.ini";
    // HostName is left empty and Path points at the db subfolder. A failed write is recorded as a
    // test failure, but construction still goes on to create-db.
    EXPECT_TRUE(WriteFileAtomically(m_databaseSettings,
                                    "[Storage]\nHostName=\nPath=" + m_folder + "/db\n"));
    // Runs with the default database=true, so "--settings" and the file written above are
    // appended.
    Admin({"create-db"});
}

TemplateServerProcess::~TemplateServerProcess() {
    Stop();
}

std::vector<std::string> TemplateServerProcess::Environment() const {
    return {"HORALIS_DATA_ROOT=" + m_folder + "/data", "HORALIS_RUNTIME_DIR=" + m_folder + "/run",
            "HORALIS_UNIT_DIR=" + m_folder + "/units"};
}

// The arguments are taken by value so the settings flags can be appended without touching the
// caller's vector. The failure message names only arguments[0], the subcommand.
bool TemplateServerProcess::Admin(std::vector<std::string> arguments, bool database) const {
    if (database) {
        arguments.push_back("--settings");
        arguments.push_back(m_databaseSettings);
    }
    const RunResult result = RunProgram(std::string(HORALIS_BIN_DIR) + "/horalis-admin",
                                        arguments, m_folder, Environment());
    EXPECT_EQ(result.status, 0) << "horalis-admin " << arguments[0] << ": " << result.out
                                << result.err;
    return result.status == 0;
}

std::string TemplateServerProcess::AddTemplate(const std::string& name,
                                               const std::vector<std::string>& newArguments,
                                               bool replace) const {
    // The file is written with "template new", which runs without the database settings. It is
    // then imported into the database and exported to a second file, whose text is returned. The
    // result is therefore the stream as the database holds it, not the file that was written. The
    // || chain stops at the first failing step, and the function then returns "".
    const std::string file = m_folder + "/" + name + ".hrl";
    std::vector<std::string> create = {"template", "new", file, "--name", name};
    create.insert(create.end(), newArguments.begin(), newArguments.end());
    std::vector<std::string> import = {"template", "import", file};
    if (replace)
        import.push_back("--replace");
    const std::string exported = m_folder + "/" + name + "-export.hrl";
    if (!Admin(create, false) || !Admin(import) || !Admin({"template", "export", name, exported}))
        return {};
    return ReadTextFile(exported);
}

bool TemplateServerProcess::Start() {
    // A new port is picked on every Start, and Port() reports it only after this line.
    m_port = FreeTcpPort();
    if (!WriteFileAtomically(m_folder + "/HoraSrv.INI", "[Settings]\nPort=" +
                                                            std::to_string(m_port) +
                                                            "\nBindAddress=127.0.0.1\n"))
        return false;
    m_process = std::make_unique<BackgroundProcess>(
        std::string(HORALIS_BIN_DIR) + "/HoraSrv",
        std::vector<std::string>{"--config", m_folder + "/HoraSrv.INI", "--settings",
                                 m_databaseSettings},
        m_folder + "/server-output.log", Environment());
    // Pid() > 0 rejects a launch that never produced a process. The wait ends early if the server
    // exits. The final Running() then tells "accepting" apart from "died while waiting".
    return m_process->Pid() > 0 &&
           WaitUntil([this] { return !m_process->Running() || Accepts(m_port); }) &&
           m_process->Running();
}

// Does nothing when Start was never called, which lets the destructor call it unconditionally.
void TemplateServerProcess::Stop() {
    if (m_process)
        m_process->Stop();
}

} // namespace horalis::test
