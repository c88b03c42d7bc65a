// Several processes use one database file through the embedded engine at the
// same time, as the server, the console and horalis-admin do: root and
// non-root processes alike.
#include "DbTestSupport.h"

#include "db/Connection.h"
#include "db/FetchInfo.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Several separate processes insert into one embedded database file at once, while this process
// also holds the file open. Child forks and execs a program with its standard input and output on
// pipes, optionally under another account, and passes it this process's environ. WriteConcurrently
// waits for each writer to print "ready", then sends every writer "go". It collects one "id name"
// line per insert and compares those pairs with the rows read back from Templates. The second test
// first opens the file and data folders to the engine group and others, so a non-root account can
// share the file with root writers.
extern char** environ;

namespace horalis {
namespace {

using namespace std::chrono_literals;

// The identity a child takes before exec: supplementary groups, then group, then user.
struct Account {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// A child with pipes on its standard input and output.
class Child {
public:
    // Both pipes are close-on-exec; the dup2 copies on 0 and 1 do not carry that flag, so the
    // exec'd program keeps only its standard input and output from them.
    Child(const std::vector<std::string>& args, const std::optional<Account>& account) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // setgroups and setgid need root, so they run before setuid drops it; exit status 126
            // marks a failed switch, 127 a failed execve.
            if (account && (setgroups(account->groups.size(), account->groups.data()) != 0 ||
                            setgid(account->gid) != 0 || setuid(account->uid) != 0))
                _exit(126);
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        // The parent closes the child's ends, so a read on m_out sees end of file once the child
        // has exited.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    // A child that Wait never reaped is killed and reaped here, so a failed assertion leaves no
    // process behind.
    ~Child() {
        if (m_in >= 0)
            close(m_in);
        close(m_out);
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Writes once and then closes the input, so the child sees end of input after the text; one
    // call per child.
    void Send(const std::string& text) {
        [[maybe_unused]] const ssize_t written = write(m_in, text.data(), text.size());
        close(m_in);
        m_in = -1;
    }

    // The next line of output; nullopt at the end or after `limit`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Complete lines already buffered are returned first; one read may bring several
            // lines, and the rest waits in m_buffer.
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd fd{m_out, POLLIN, 0};
            // A timeout or interrupted poll loops back so the deadline check decides; with nothing
            // written, poll waits out the remaining milliseconds and the next pass returns
            // nullopt.
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Blocks until the child ends; death by a signal gives -1, and m_reaped stops the destructor
    // from killing it.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_reaped = false;
};

// An unprivileged account in the database engine's group, which owns the
// engine's lock folder; nullopt when this test does not run as root.
std::optional<Account> UnprivilegedAccount() {
    const passwd* nobody = getpwnam("nobody");
    const group* engine = getgrnam("firebird");
    // Only root can switch accounts in Child, so without root this returns nullopt.
    if (geteuid() != 0 || nobody == nullptr || engine == nullptr)
        return std::nullopt;
    // The group list holds only the engine group, so setgroups drops every other group root had.
    return Account{nobody->pw_uid, engine->gr_gid, {engine->gr_gid}};
}

class SharedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
        test::CreateDatabase(m_settings);
    }

    // Starts writers, lets them all attach, then lets them write at once;
    // checks that every insert went in under the key its writer was told.
    void WriteConcurrently(const std::vector<std::optional<Account>>& accounts, int count) {
        std::vector<std::unique_ptr<Child>> writers;
        for (std::size_t i = 0; i < accounts.size(); ++i)
            writers.push_back(std::make_unique<Child>(
                std::vector<std::string>{HORALIS_DB_WRITER, m_settings.databaseFile,
                                         "w" + std::to_string(i), std::to_string(count)},
                accounts[i]));
        // This process holds the file as well, as the server would.
        db::Connection reader;
        // Attached before the writers are released, so they write while another connection holds
        // the file.
        reader.Attach(m_settings);
        // Every writer must be ready before any gets "go", so their inserts overlap.
        for (auto& writer : writers) {
            const auto ready = writer->ReadLine(60s);
            ASSERT_EQ(ready, std::optional<std::string>("ready")) << "a writer could not attach";
        }
        for (auto& writer : writers)
            writer->Send("go\n");
        std::map<std::int64_t, std::string> told;
        for (auto& writer : writers) {
            for (int i = 0; i < count; ++i) {
                const auto line = writer->ReadLine(60s);
                ASSERT_TRUE(line.has_value()) << "a writer stopped early";
                std::istringstream parts(*line);
                std::int64_t id = 0;
                std::string name;
                parts >> id >> name;
                // A key reported twice, by the same or another writer, fails emplace.
                EXPECT_TRUE(told.emplace(id, name).second) << "key " << id << " given twice";
            }
            EXPECT_EQ(writer->Wait(), 0);
        }
        // A read-committed transaction sees every insert the writers committed.
        db::Transaction transaction(reader, db::TransactionOptions::ReadOnlyReadCommitted());
        db::Statement rows(transaction, "SELECT TemplateID, TemplateName FROM Templates");
        rows.Open();
        std::map<std::int64_t, std::string> stored;
        while (rows.Fetch())
            stored.emplace(rows.GetInt64(0u), rows.GetText(1u));
        EXPECT_EQ(stored, told);
        // Each writer must have added exactly count rows, e.g. 3 writers × 25 = 75.
        EXPECT_EQ(stored.size(), accounts.size() * static_cast<std::size_t>(count));
    }

    test::TempFolder m_folder;
    db::ConnectionSettings m_settings;
};

TEST_F(SharedFileTest, TwoProcessesWriteTheSameFileAtOnce) {
    // Two writers under this process's own account, 40 rows each: 80 in all.
    WriteConcurrently({std::nullopt, std::nullopt}, 40);
    TFetchInfo fetch;
    fetch.SetConnection(m_settings);
    // Gives user 'u' the lowest key one of the writers inserted.
    test::RunSql(m_settings,
                 {"INSERT INTO Users (UserName, TemplateID) SELECT 'u', MIN(TemplateID) "
                  "FROM Templates"});
    // The test expects the lookup by "U" to find the user stored as 'u' and that user's template.
    fetch.SetUserName("U");
    EXPECT_TRUE(fetch.Fetch()) << fetch.ErrorText();
    EXPECT_TRUE(fetch.UserTemplateFound());
}

TEST_F(SharedFileTest, AnUnprivilegedProcessSharesTheFileWithRootOnes) {
    const auto account = UnprivilegedAccount();
    if (!account)
        GTEST_SKIP() << "needs root, user nobody and group firebird to run a second account";
    // What an installation grants the accounts that use the database: the
    // file to their group, and a way to it.
    namespace fs = std::filesystem;
    // Root owns the file, the engine group shares it, mode 0660.
    ASSERT_EQ(chown(m_settings.databaseFile.c_str(), 0, account->gid), 0);
    fs::permissions(m_settings.databaseFile, fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::group_write);
    // The folder stays writable only by its owner; group and others may list and enter it.
    fs::permissions(m_folder.Path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    // The product data folder (the engine's private configuration) is
    // readable by everyone, as /var/lib is.
    for (fs::path folder = std::getenv("HORALIS_DATA_ROOT"); !folder.empty() && folder != "/";
         folder = folder.parent_path()) {
        // Adds read and search for others on each ancestor of the data root, stopping at the
        // temporary folder or "/"; existing bits stay.
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        if (folder == fs::temp_directory_path())
            break;
    }
    // Every entry below the data root gains read for others; folders also gain search so they can
    // be entered.
    for (const auto& entry : fs::recursive_directory_iterator(std::getenv("HORALIS_DATA_ROOT")))
        fs::permissions(entry.path(),
                        entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                             : fs::perms::others_read,
                        fs::perm_options::add);
    // One writer as root and two as the unprivileged account, 25 rows each.
    WriteConcurrently({std::nullopt, account, account}, 25);
}

} // namespace
} // namespace horalis
