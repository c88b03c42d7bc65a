#include "DbTestSupport.h"

#include "core/ByteStream.h"
#include "db/DatabaseSchema.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace horalis::test {

namespace fs = std::filesystem;

namespace {

// Every test process gets its own data root, so nothing touches /var/lib and
// the embedded engine's private configuration lands in a temporary folder.
class DataRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_root = std::make_unique<TempFolder>("horalis-dataroot");
        setenv("HORALIS_DATA_ROOT", m_root->Path().c_str(), 1);
    }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<TempFolder> m_root;
};

[[maybe_unused]] ::testing::Environment* const g_dataRoot =
    ::testing::AddGlobalTestEnvironment(new DataRootEnvironment);

constexpr const char* ServerScript = "/etc/init.d/firebird3.0";
constexpr const char* PasswordFile = "/etc/firebird/3.0/SYSDBA.password";

} // namespace

db::ConnectionSettings EmbeddedSettings(const std::string& file) {
    db::ConnectionSettings settings;
    settings.databaseFile = file;
    return settings;
}

void CreateDatabase(const db::ConnectionSettings& settings) {
    try {
        db::DatabaseSchema::CreateDatabase(settings);
    } catch (const db::DbError& error) {
        FAIL() << "cannot create " << settings.databaseFile << ": " << error.what();
    }
}

void RunSql(const db::ConnectionSettings& settings, const std::vector<std::string>& statements) {
    db::Connection connection;
    connection.Attach(settings);
    for (const std::string& sql : statements) {
        db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
        db::Statement(transaction, sql).Execute();
        transaction.Commit();
    }
}

std::int64_t QueryInt(const db::ConnectionSettings& settings, const std::string& sql) {
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadOnlyReadCommitted());
    db::Statement query(transaction, sql);
    query.Open();
    if (!query.Fetch())
        throw std::runtime_error("no row from: " + sql);
    return query.GetInt64(0u);
}

TTimeTemplate MakeTemplate(const std::string& name, const std::string& desc, int revision,
                           std::vector<std::string> urls) {
    TTimeTemplate item;
    item.SetTemplateName(name);
    item.SetTemplateDesc(desc);
    item.SetRevision(revision);
    item.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    item.URLs() = std::move(urls);
    for (int day = 0; day < TTimeTemplate::DayCount; ++day)
        item.Days(day)->SetAllowed(day * 3, true);
    return item;
}

std::string StreamOf(const TTimeTemplate& item) {
    std::string bytes;
    ByteWriter writer(bytes);
    item.SaveToStream(writer);
    return bytes;
}

std::int64_t InsertTemplateRow(const db::ConnectionSettings& settings, const std::string& name,
                               const std::string& desc, const std::string& data) {
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
    db::Statement insert(transaction, "INSERT INTO Templates (TemplateName, TemplateDesc, Data) "
                                      "VALUES (?, ?, ?) RETURNING TemplateID");
    insert.BindText(0, name).BindText(1, desc).BindBlob(2, data).Execute();
    const std::int64_t id = insert.GetInt64(0u);
    transaction.Commit();
    return id;
}

namespace {

std::int64_t InsertNamed(const db::ConnectionSettings& settings, const char* sql,
                         const std::string& name, std::int64_t templateId) {
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
    db::Statement insert(transaction, sql);
    insert.BindText(0, name).BindInt64(1, templateId).Execute();
    const std::int64_t id = insert.GetInt64(0u);
    transaction.Commit();
    return id;
}

} // namespace

std::int64_t InsertUser(const db::ConnectionSettings& settings, const std::string& name,
                        std::int64_t templateId) {
    return InsertNamed(settings,
                       "INSERT INTO Users (UserName, TemplateID) VALUES (?, ?) RETURNING ID", name,
                       templateId);
}

std::int64_t InsertComputer(const db::ConnectionSettings& settings, const std::string& name,
                            std::int64_t templateId) {
    return InsertNamed(settings,
                       "INSERT INTO Computers (Computer, TemplateID) VALUES (?, ?) RETURNING ID",
                       name, templateId);
}

bool FirebirdServer::Listening() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

std::string FirebirdServer::Unavailable() {
    if (SysdbaPassword().empty())
        return std::string("the SYSDBA password cannot be read from ") + PasswordFile;
    if (Listening())
        return "";
    if (access(ServerScript, X_OK) != 0)
        return "the Firebird server is not installed (firebird3.0-server)";
    if (geteuid() != 0)
        return "the Firebird server does not run on 127.0.0.1:3050 and only root can start it";
    return "";
}

bool FirebirdServer::StartIfNeeded() {
    if (Listening())
        return false;
    const std::string command = std::string(ServerScript) + " start >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error(std::string(ServerScript) + " start failed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Listening()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the Firebird server did not listen within 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void FirebirdServer::Stop() {
    const std::string command = std::string(ServerScript) + " stop >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
}

std::string FirebirdServer::SysdbaPassword() {
    if (const char* fromEnvironment = std::getenv("HORALIS_TEST_SYSDBA_PASSWORD"))
        return fromEnvironment;
    std::ifstream in(PasswordFile);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "ISC_PASSWORD=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

db::ConnectionSettings FirebirdServer::Settings(const std::string& file) {
    db::ConnectionSettings settings;
    settings.databaseFile = file;
    settings.hostName = "127.0.0.1";
    settings.port = Port;
    settings.user = "SYSDBA";
    settings.password = SysdbaPassword();
    return settings;
}

void FirebirdServer::ShareFolder(const fs::path& folder) {
    const passwd* account = getpwnam("firebird");
    if (geteuid() == 0 && account != nullptr &&
        chown(folder.c_str(), account->pw_uid, account->pw_gid) == 0)
        return;
    fs::permissions(folder, fs::perms::all);
}

} // namespace horalis::test
