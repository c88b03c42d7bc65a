// Entry of the TCP tests. Besides running the tests, it starts and stops the
// database server for ctest's fixture ("--start-server MARKER" starts it when
// it does not run and leaves MARKER behind; "--stop-server MARKER" stops it
// only when MARKER says it was started so). Run by hand, the tests start the
// server themselves when needed and stop it again at the end.
#include "DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

using horalis::test::FirebirdServer;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!FirebirdServer::Unavailable().empty())
            return; // each test skips with the reason
        m_started = FirebirdServer::StartIfNeeded();
    }
    void TearDown() override {
        if (m_started)
            FirebirdServer::Stop();
    }

private:
    bool m_started = false;
};

int ControlServer(const std::string& action, const std::string& marker) {
    try {
        if (action == "--start-server") {
            const std::string reason = FirebirdServer::Unavailable();
            if (!reason.empty()) {
                std::cout << "TCP tests will be skipped: " << reason << '\n';
                return 0;
            }
            if (FirebirdServer::StartIfNeeded())
                std::ofstream(marker) << "started by the database tests\n";
            return 0;
        }
        if (std::filesystem::remove(marker))
            FirebirdServer::Stop();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 &&
        (std::strcmp(argv[1], "--start-server") == 0 || std::strcmp(argv[1], "--stop-server") == 0))
        return ControlServer(argv[1], argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    return RUN_ALL_TESTS();
}
