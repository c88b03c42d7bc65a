// Template look-ups per second through TFetchInfo, as the server makes them for
// each "GET": with a new attachment per look-up, and with an attachment taken
// from a pool. Embedded always; over TCP as well when a database server
// listens on 127.0.0.1:3050 and its SYSDBA password is readable (or given in
// HORALIS_TEST_SYSDBA_PASSWORD). Data: one 20-site template assigned to 1000
// users and 1000 PCs; every look-up finds both.
#include "FirebirdServer.h"

#include "core/ByteStream.h"
#include "core/TimeTemplate.h"
#include "db/ConnectionPool.h"
#include "db/DatabaseSchema.h"
#include "db/FetchInfo.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace horalis;

// The count of users and of computers alike. Look-ups cycle through them with i % People.
constexpr int People = 1000;

class Folder {
public:
    // mkdtemp replaces the XXXXXX in place and creates the directory. Without a folder the
    // benchmark cannot run, so it aborts.
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "horalis-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    // Uses the error_code overload, so a failed removal cannot throw from the destructor.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Creates the schema and serialises one template with 20 URL entries into a blob. The INSERT
// returns the template's id, and that id is assigned to every user and computer, all in one
// transaction.
void Fill(const db::ConnectionSettings& settings) {
    db::DatabaseSchema::CreateDatabase(settings);
    TTimeTemplate item;
    item.SetTemplateName("School");
    for (int i = 0; i < 20; ++i)
        item.URLs().push_back("site" + std::to_string(i) + "\\.example");
    std::string data;
    ByteWriter writer(data);
    item.SaveToStream(writer);
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
    db::Statement insert(transaction, "INSERT INTO Templates (TemplateName, TemplateDesc, Data) "
                                      "VALUES ('School', '', ?) RETURNING TemplateID");
    insert.BindBlob(0, data).Execute();
    // The RETURNING column is read only after Execute.
    const std::int64_t id = insert.GetInt64(0u);
    db::Statement user(transaction, "INSERT INTO Users (UserName, TemplateID) VALUES (?, ?)");
    db::Statement pc(transaction, "INSERT INTO Computers (Computer, TemplateID) VALUES (?, ?)");
    for (int i = 0; i < People; ++i) {
        user.BindText(0, "user" + std::to_string(i)).BindInt64(1, id).Execute();
        pc.BindText(0, "pc" + std::to_string(i) + ".example.test").BindInt64(1, id).Execute();
    }
    transaction.Commit();
}

// The folder is owned next to its settings, so destroying a Database removes its database file.
struct Database {
    Folder folder;
    db::ConnectionSettings settings;
};

// Globals, because benchmark functions receive only the state. g_tcp stays null without a server,
// which makes the TCP cases skip.
std::unique_ptr<Database> g_embedded;
std::unique_ptr<Database> g_tcp;

void Lookups(benchmark::State& state, const Database* database, bool pooled) {
    if (database == nullptr) {
        state.SkipWithError("no database server on 127.0.0.1:3050");
        return;
    }
    // The pool outlives the timed iterations so pooled look-ups can reuse attachments. Fresh
    // look-ups ignore it and attach anew each time.
    db::ConnectionPool pool(database->settings);
    int i = 0;
    for (auto _ : state) {
        // A new TFetchInfo per iteration, as for each "GET".
        TFetchInfo fetch;
        if (pooled)
            fetch.SetConnectionProvider(pool);
        else
            fetch.SetConnection(database->settings);
        // The names are upper-case while Fill stored "user0"…, and the check below demands a hit.
        // So a run passes only if user names match regardless of case.
        fetch.SetUserName("USER" + std::to_string(i % People));
        fetch.SetComputerName("pc" + std::to_string(i % People) + ".example.test");
        // Any failed or missing look-up ends this benchmark with an error instead of timing a
        // miss.
        if (!fetch.Fetch() || !fetch.UserTemplateFound() || !fetch.PCTemplateFound()) {
            state.SkipWithError(("look-up failed: " + fetch.ErrorText()).c_str());
            return;
        }
        ++i;
    }
    // kIsRate divides the iteration count by elapsed time, giving look-ups per second.
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EmbeddedFreshAttachment(benchmark::State& state) {
    Lookups(state, g_embedded.get(), false);
}
void BM_EmbeddedPooledAttachment(benchmark::State& state) {
    Lookups(state, g_embedded.get(), true);
}
void BM_TcpFreshAttachment(benchmark::State& state) {
    Lookups(state, g_tcp.get(), false);
}
void BM_TcpPooledAttachment(benchmark::State& state) {
    Lookups(state, g_tcp.get(), true);
}

// Each case runs at least 3 seconds. Real time is used since look-ups wait on the database rather
// than burn CPU.
BENCHMARK(BM_EmbeddedFreshAttachment)->MinTime(3)->UseRealTime();
BENCHMARK(BM_EmbeddedPooledAttachment)->MinTime(3)->UseRealTime();
BENCHMARK(BM_TcpFreshAttachment)->MinTime(3)->UseRealTime();
BENCHMARK(BM_TcpPooledAttachment)->MinTime(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Folder dataRoot;
    // Points HORALIS_DATA_ROOT at a temporary folder that is deleted when main returns.
    setenv("HORALIS_DATA_ROOT", dataRoot.Path().c_str(), 1);
    g_embedded = std::make_unique<Database>();
    g_embedded->settings.databaseFile = (g_embedded->folder.Path() / "Horalis.fdb").string();
    Fill(g_embedded->settings);
    // TCP cases are set up only when a server listens and a SYSDBA password is available.
    if (test::FirebirdServer::Listening() && !test::FirebirdServer::SysdbaPassword().empty()) {
        g_tcp = std::make_unique<Database>();
        test::FirebirdServer::ShareFolder(g_tcp->folder.Path());
        g_tcp->settings =
            test::FirebirdServer::Settings((g_tcp->folder.Path() / "Horalis.fdb").string());
        Fill(g_tcp->settings);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Resetting here removes both database folders before main returns, TCP first, rather than at
    // static destruction.
    g_tcp.reset();
    g_embedded.reset();
    return 0;
}
