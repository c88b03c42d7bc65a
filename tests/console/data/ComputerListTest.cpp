// The computer list on a real database file: insert, load, save, delete,
// find, and the status texts of the live state.
#include "DbTestSupport.h"

#include "console/data/FirebirdComputerList.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>


namespace horalis {
namespace {

// Each test gets its own database file in a fresh temporary folder, and SetUp creates its tables
// before the test body runs.
class ComputerListTest : public ::testing::Test {
protected:
    void SetUp() override { test::CreateDatabase(settings); }

    // The condition is appended as it stands, so it must begin with a blank. Count(" WHERE
    // TemplateID = 2") queries "SELECT COUNT(*) FROM Computers WHERE TemplateID = 2", and the
    // default counts every row.
    std::int64_t Count(const std::string& where = "") {
        return test::QueryInt(settings, "SELECT COUNT(*) FROM Computers" + where);
    }

    // Declared before settings, since members are built in declaration order and settings takes
    // its file name from folder.
    test::TempFolder folder;
    db::ConnectionSettings settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
};

TEST_F(ComputerListTest, AddedComputersComeBackWithTheirStoredValues) {
    const TDateTime installed = Now() - std::chrono::hours(30);
    {
        // The first list lives only in this block, so the list loaded below sees nothing but what
        // reached the database.
        TFirebirdComputerList computers(nullptr, settings);
        TComputer* lab = computers.Add("LAB-01", "10.0.0.7");
        // A name holding both kinds of quote checks that names pass into and out of SQL unchanged.
        TComputer* quoted = computers.Add("o'hare \"desk\"", "");
        ASSERT_NE(lab->ID(), -1) << computers.LastError();
        ASSERT_NE(quoted->ID(), -1) << computers.LastError();
        // Add writes the row at once, so a new computer already has an ID and is not modified.
        EXPECT_FALSE(lab->Modified());
        lab->SetTemplateID(4);
        lab->SetConnected(installed);
        lab->SetAgentInstalled(true);
        EXPECT_EQ(computers.SaveAll(), 0u);
    }
    // The single quote is doubled inside the SQL literal. Installed = 2 stores a value that is
    // neither 0 nor 1, without going through the list.
    test::RunSql(settings, {"UPDATE Computers SET Installed = 2 WHERE Computer = 'o''hare \"desk\"'"});

    TFirebirdComputerList computers(nullptr, settings);
    ASSERT_TRUE(computers.Load()) << computers.LastError();
    ASSERT_EQ(computers.Count(), 2u);
    // Find ignores case: "lab-01" finds the computer added as "LAB-01".
    TComputer* lab = computers.Find("lab-01");
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->IPAddress(), "10.0.0.7");
    EXPECT_EQ(lab->TemplateID(), 4);
    EXPECT_TRUE(lab->AgentInstalled());
    // Compared within a millisecond rather than exactly, as the stored time may be less precise
    // than the clock's.
    EXPECT_LT(std::chrono::abs(lab->Connected() - installed), std::chrono::milliseconds(1));
    // The test never sets Discovered, yet the reloaded computer has it.
    EXPECT_TRUE(IsSet(lab->Discovered()));
    EXPECT_FALSE(lab->Modified());
    EXPECT_EQ(lab->PCInfo().ComputerName(), "\\\\LAB-01");

    TComputer* quoted = computers.Find("O'HARE \"DESK\"");
    ASSERT_NE(quoted, nullptr);
    EXPECT_FALSE(quoted->AgentInstalled()) << "Installed other than 1";
    EXPECT_FALSE(IsSet(quoted->Connected())) << "never installed is stored as NULL";
}

TEST_F(ComputerListTest, RowsWrittenByOthersWithoutTimesLoad) {
    // TemplateID -1 with no times and no address, as another program may leave a row; the NULL
    // times must load as unset.
    test::InsertComputer(settings, "bare", -1); // no times, no address
    TFirebirdComputerList computers(nullptr, settings);
    ASSERT_TRUE(computers.Load()) << computers.LastError();
    ASSERT_EQ(computers.Count(), 1u);
    EXPECT_FALSE(IsSet(computers.Items(0)->Discovered()));
    EXPECT_EQ(computers.Items(0)->TemplateID(), -1);
}

// A computer with a running operation can't be deleted. The refused call leaves the row and fires
// no OnChange, so changes ends at 1, from the one delete that succeeds.
TEST_F(ComputerListTest, DeleteIsRefusedWhileAnOperationRuns) {
    TFirebirdComputerList computers(nullptr, settings);
    TComputer* pc = computers.Add("pc1", "");
    int changes = 0;
    computers.OnChange = [&](TComputerList&) { ++changes; };
    pc->SetOperation(ComputerOperation::Installing);
    EXPECT_FALSE(computers.Delete(pc));
    EXPECT_EQ(Count(), 1);
    pc->SetOperation(ComputerOperation::None);
    EXPECT_TRUE(computers.Delete(pc));
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(computers.Count(), 0u);
    EXPECT_EQ(changes, 1);
}

// A change made after Save has taken the values keeps the computer modified, so the next SaveAll
// writes it beside the TemplateID saved earlier.
TEST_F(ComputerListTest, AChangeMadeWhileSavingIsNotLost) {
    TFirebirdComputerList computers(nullptr, settings);
    TComputer* pc = computers.Add("pc1", "");
    pc->SetTemplateID(3);
    ASSERT_TRUE(pc->Save());
    EXPECT_FALSE(pc->Modified());
    // A job marks the computer after the save has taken its values.
    pc->SetAgentInstalled(true);
    EXPECT_TRUE(pc->Modified());
    EXPECT_EQ(computers.SaveAll(), 0u);
    EXPECT_EQ(Count(" WHERE Installed = 1 AND TemplateID = 3"), 1);
}

TEST_F(ComputerListTest, TwoConsolesSavingTheSameComputerKeepBothChanges) {
    TFirebirdComputerList first(nullptr, settings);
    first.Add("pc1", "10.0.0.1");
    TFirebirdComputerList second(nullptr, settings);
    ASSERT_TRUE(second.Load());
    first.Find("pc1")->SetTemplateID(5);
    second.Find("pc1")->SetIPAddress("10.0.0.2");
    second.Find("pc1")->SetModified(true); // a status check marks it without a value
    EXPECT_EQ(first.SaveAll(), 0u);
    EXPECT_EQ(second.SaveAll(), 0u);
    EXPECT_EQ(Count(" WHERE TemplateID = 5 AND IPAddress = '10.0.0.2'"), 1);

    TComputer* touched = first.Find("pc1");
    touched->SetModified(true);
    EXPECT_TRUE(touched->Save());
    EXPECT_EQ(Count(" WHERE TemplateID = 5 AND IPAddress = '10.0.0.2'"), 1)
        << "a computer only touched writes nothing";
}

// SaveAll returns how many saves failed. The failed computer keeps its change and its error, and
// the other computer is still written.
TEST_F(ComputerListTest, AFailedSaveKeepsTheChangeForTheNextOne) {
    TFirebirdComputerList computers(nullptr, settings);
    TComputer* good = computers.Add("good", "");
    TComputer* bad = computers.Add("bad", "");
    good->SetTemplateID(2);
    bad->SetIPAddress(std::string(40, '9')); // longer than the column
    EXPECT_EQ(computers.SaveAll(), 1u);
    EXPECT_TRUE(bad->Modified());
    EXPECT_FALSE(bad->LastError().empty());
    EXPECT_FALSE(good->Modified());
    EXPECT_EQ(Count(" WHERE TemplateID = 2"), 1);
}

// The cases run in order on one computer, and each sets all four inputs so nothing carries over
// from the case before. A computer being deleted shows no text, even while queued.
TEST_F(ComputerListTest, StatusTextFollowsStatusOperationAndAgentState) {
    TFirebirdComputerList computers(nullptr, settings);
    TComputer* pc = computers.Add("pc1", "");
    struct Case {
        ComputerStatus status;
        ComputerOperation operation;
        std::uint8_t agentState;
        std::string agentVersion;
        std::string text;
    };
    // With no expected version to compare against, an old agent version can't be told apart, so
    // that case then expects "Ready".
    const std::string expected = pc->PCInfo().ExpectedVersion();
    const std::vector<Case> cases = {
        {ComputerStatus::Offline, ComputerOperation::None, 0, "", "PC is offline / not responding"},
        {ComputerStatus::Queued, ComputerOperation::None, 0, "", "Queued (Initialising)"},
        {ComputerStatus::Queued, ComputerOperation::Installing, 0, "", "Queued (Installing Agent)"},
        {ComputerStatus::Queued, ComputerOperation::BeingDeleted, 0, "", ""},
        {ComputerStatus::Busy, ComputerOperation::Connecting, 0, "", "Attempting to Connect"},
        {ComputerStatus::Busy, ComputerOperation::Removing, 0, "", "Removing Agent"},
        {ComputerStatus::Online, ComputerOperation::None, 0, "", "Agent status unknown"},
        {ComputerStatus::Online, ComputerOperation::None, 1, "", "Agent not installed"},
        {ComputerStatus::Online, ComputerOperation::None, 2, "", "Agent installed but not started"},
        {ComputerStatus::Online, ComputerOperation::None, 3, "", "Ready"},
        {ComputerStatus::Online, ComputerOperation::None, 3, "0.0.0.1",
         expected.empty() ? "Ready" : "An older Agent version is running (0.0.0.1)"},
        {ComputerStatus::Online, ComputerOperation::None, 3, "999.0.0.0", "Ready"},
        {ComputerStatus::Online, ComputerOperation::None, 4, "", "Agent starting"},
    };
    for (const auto& c : cases) {
        pc->SetStatus(c.status);
        pc->SetOperation(c.operation);
        pc->PCInfo().SetAgentState(c.agentState);
        pc->PCInfo().SetAgentVersion(c.agentVersion);
        // The message prints the enums as numbers to name the failing case.
        EXPECT_EQ(pc->StatusText(), c.text)
            << int(c.status) << "/" << int(c.operation) << "/" << int(c.agentState);
    }
}

// TMPDIR sends the status logs into the test folder. The command line names "PC7" with a "/" and
// "../escape" with a "-", and the names match in any case. "../escape" gets the file
// "_._escape.log" inside the folder, not one beside it, and pc8, which is not named, gets none.
TEST_F(ComputerListTest, OnlyThePCsNamedOnTheCommandLineLogTheirStatusInFilesOfTheirOwn) {
    const std::string logs = folder.File("logs");
    std::filesystem::create_directories(logs);
    ::setenv("TMPDIR", logs.c_str(), 1);
    // A stale log for pc7, which must be replaced rather than appended to.
    test::WriteTextFile(logs + "/pc7.log", "from an earlier run\n");
    StatusLog::SetCommandLine({"Horalis", "/debug-PC7", "-Debug-../escape"});
    {
        TFirebirdComputerList computers(nullptr, settings);
        TComputer* pc7 = computers.Add("pc7", "");
        TComputer* pc8 = computers.Add("pc8", "");
        TComputer* escape = computers.Add("../escape", "");
        for (TComputer* pc : {pc7, pc8, escape})
            pc->LogStatus("Attempting to Connect");
        // Deleting pc7 writes its own line to pc7's log.
        EXPECT_TRUE(computers.Delete(pc7));
    }
    // The command line and TMPDIR are reset so that later tests write no status logs.
    StatusLog::SetCommandLine({});
    ::unsetenv("TMPDIR");

    // Read after the block, once the list and its computers are gone.
    const std::string pc7 = test::ReadTextFile(logs + "/pc7.log");
    EXPECT_EQ(pc7.find("earlier run"), std::string::npos) << "started afresh when named";
    EXPECT_NE(pc7.find("   Attempting to Connect\n"), std::string::npos) << pc7;
    EXPECT_NE(pc7.find("   Deleting for PC: pc7\n"), std::string::npos) << pc7;
    EXPECT_FALSE(std::filesystem::exists(logs + "/pc8.log"));
    EXPECT_FALSE(std::filesystem::exists(folder.File("escape.log")));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // Sorted, since directory order is unspecified; exactly the two named PCs' files exist.
    EXPECT_EQ(files, (std::vector<std::string>{"_._escape.log", "pc7.log"}));
}

} // namespace
} // namespace horalis
