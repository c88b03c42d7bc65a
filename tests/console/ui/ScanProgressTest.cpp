// The scan dialog runs the scan thread while it is shown and hands each find
// to its owner on the UI thread; closed early, it cancels the scan and no
// find arrives afterwards. The network check window reports when it is up.
#include "DbTestSupport.h"
#include "console/data/MPManager.h"
#include "console/network/NetEnumThread.h"
#include "console/ui/ModalDriver.h"
#include "console/ui/NetCheckProgressForm.h"
#include "console/ui/NetScanProgressForm.h"
#include "console/ui/WidgetRender.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace horalis {
namespace {

// Each test gets its own temporary folder holding a data folder with a configuration that turns on
// networked range scanning, a freshly created embedded database, a settings file pointing at that
// database, and a manager initialised over those three places; the scan dialog works against that
// manager.
class ScanDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is made before the configuration file is written into it.
        std::filesystem::create_directories(m_folder.File("data"));
        // PCs are found over an address range; the range's enumerator is
        // the test's.
        test::WriteTextFile(m_folder.File("data/Config.ini"),
                            "[Settings]\nNetworked=1\nNetwork Scan Style=1\n");
        test::CreateDatabase(m_settings);
        // The settings file is written before the manager is made, since the manager is given its
        // path and initialising it connects from there.
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_folder.File("Settings.ini"), m_settings));
        m_manager = std::make_unique<TMPManager>(TMPManager::Places{
            m_folder.File("data"), m_folder.File("Settings.ini"), m_folder.File("program")});
        ASSERT_TRUE(m_manager->Initialise()) << m_manager->LastError();
    }

    // Declared before m_settings, whose initialiser calls m_folder.File; members are built in
    // declaration order, so moving this below m_settings would use a folder not yet built.
    test::TempFolder m_folder;
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
    std::unique_ptr<TMPManager> m_manager;
};

// The stub enumerator reports progress for three addresses but a find only for the first and
// third, so the handler sees two finds and the scan runs to its end, which ends the dialog with
// Accepted.
TEST_F(ScanDialog, FindsReachTheOwnerOnItsThreadAndTheDialogClosesAtTheEnd) {
    TNetScanProgressForm dialog;
    dialog.SetManager(m_manager.get());
    // The hook replaces the thread's range enumerator before the scan starts; the two range
    // strings it is given are ignored.
    dialog.SetThreadPreparation([](TNetEnumThread& thread) {
        thread.EnumIPRange = [](const std::string&, const std::string&, const EnumProgress& progress,
                                const EnumFound& found) {
            for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
                // A false from progress or found is how a cancel reaches the enumerator; returning
                // ends the scan.
                if (!progress(address))
                    return;
                if (std::string(address) != "10.0.0.2" && !found(std::string("pc-") + address, address))
                    return;
            }
        };
    });
    std::vector<std::string> finds;
    QStringList shown;
    dialog.SetFoundHandler([&](const std::string& name, const std::string& address) {
        // Finds are raised on the scan thread but must be handled on the application's thread.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        shown << dialog.CurrentItem();
        TComputer* computer = nullptr;
        bool isNew = false;
        // The handler's result is what found returns to the enumerator; false would end the scan.
        const bool goOn = m_manager->FindOrAddComputer(name, address, computer, isNew);
        finds.push_back(name);
        return goOn;
    });
    // Cleared first, so the check after exec shows that the dialog did not set it.
    m_manager->ScanCancelled = false;

    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.Finished());
    EXPECT_FALSE(m_manager->ScanCancelled);
    EXPECT_EQ(finds, (std::vector<std::string>{"pc-10.0.0.1", "pc-10.0.0.3"}));
    // Each find arrives after the progress of its address.
    EXPECT_EQ(shown, (QStringList{"10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(m_manager->Computers().Count(), 2u);
}

// The enumerator never ends on its own; the third find queues a click on Button1, after which exec
// must return Rejected, the scan must stop, and no find may reach the handler once exec has
// returned.
TEST_F(ScanDialog, CancelStopsTheScanAndNothingArrivesAfterwards) {
    TNetScanProgressForm dialog;
    dialog.SetManager(m_manager.get());
    std::atomic<bool> enumeratorEnded{false};
    dialog.SetThreadPreparation([&](TNetEnumThread& thread) {
        thread.EnumIPRange = [&](const std::string&, const std::string&, const EnumProgress& progress,
                                 const EnumFound& found) {
            // An endless network: only the cancel ends it.
            for (int i = 0;; ++i) {
                // Addresses wrap every 250 while each name is new, so every find adds a computer.
                const std::string address = "10.1.0." + std::to_string(i % 250);
                if (!progress(address) || !found("pc" + std::to_string(i), address))
                    break;
            }
            // Reached only after progress or found has returned false.
            enumeratorEnded = true;
        };
    });
    int finds = 0;
    bool closed = false;
    dialog.SetFoundHandler([&](const std::string& name, const std::string& address) {
        EXPECT_FALSE(closed) << "a find after the dialog closed";
        if (++finds == 3) {
            // The user presses Cancel while the scan goes on.
            QTimer::singleShot(0, &dialog, [&] {
                dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
            });
        }
        TComputer* computer = nullptr;
        bool isNew = false;
        return m_manager->FindOrAddComputer(name, address, computer, isNew);
    });
    m_manager->ScanCancelled = false;

    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    closed = true;
    EXPECT_FALSE(dialog.Finished());
    EXPECT_TRUE(m_manager->ScanCancelled);
    // Events are processed while waiting, so any find still queued would reach the handler now and
    // trip the closed check.
    EXPECT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return enumeratorEnded.load();
    }));
    const int findsAtClose = finds;
    // One more pass after the enumerator has ended: the count must not move.
    QApplication::processEvents();
    EXPECT_EQ(finds, findsAtClose);
    // At least the three finds that led to the click.
    EXPECT_GE(finds, 3);
}

// The enumerator reports one address and then blocks the scan thread until released, so the dialog
// is caught mid-scan.
TEST_F(ScanDialog, LooksRightWhileScanning) {
    TNetScanProgressForm dialog;
    dialog.SetManager(m_manager.get());
    std::atomic<bool> release{false};
    dialog.SetThreadPreparation([&](TNetEnumThread& thread) {
        thread.EnumIPRange = [&](const std::string&, const std::string&, const EnumProgress& progress,
                                 const EnumFound&) {
            progress("192.168.10.27");
            test::WaitUntil([&] { return release.load(); });
        };
    });
    dialog.show();
    ASSERT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return dialog.CurrentItem() == "192.168.10.27";
    }));
    test::RenderToPng(dialog, "scan-progress");
    // Releasing lets the enumerator return and the scan finish before the dialog is destroyed.
    release = true;
    EXPECT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return dialog.Finished();
    }));
}

// The flag is false before show and stays false straight after it; it turns true only once events
// have been processed.
TEST(NetCheckWindow, ShownOnlyOnceItIsOnTheScreen) {
    TNetCheckProgressForm window;
    EXPECT_FALSE(window.Shown());
    window.show();
    EXPECT_FALSE(window.Shown()) << "not before the event loop has put it up";
    EXPECT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return window.Shown();
    }));
    test::RenderToPng(window, "network-check");
}

} // namespace
} // namespace horalis
