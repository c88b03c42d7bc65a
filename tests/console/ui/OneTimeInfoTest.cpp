// Information the user can silence, remembered in Messages.ini.
#include "console/ui/OneTimeInfo.h"

#include "core/IniFile.h"

#include "ModalDriver.h"
#include "WidgetRender.h"
#include "support/TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace horalis {
namespace {

const QString Text = "Any changes will be used the next time the PCs request the template info";

// Shows the information for `key`, answering the box (if one comes) with the
// check box set to `tick`; gives whether the call showed it, and checks what
// the box looked like.
bool Show(const std::string& folder, const QString& key, bool tick) {
    bool sawBox = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        sawBox = true;
        EXPECT_EQ(box->windowTitle(), "Information");
        EXPECT_EQ(test::MessageText(box), Text);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Don't show this again");
        EXPECT_FALSE(box->checkBox()->isChecked());
        test::RenderToPng(*box, "OneTimeInfo");
        box->checkBox()->setChecked(tick);
        test::PressButton(box, "OK");
    });
    answer.start(10);
    const bool shown = ShowOneTimeInfo(nullptr, folder, key, Text);
    EXPECT_EQ(shown, sawBox);
    return shown;
}

TEST(OneTimeInfo, ATickedBoxSilencesThatKeyForGood) {
    test::TempFolder folder;
    const std::string data = folder.Path().string();
    EXPECT_TRUE(Show(data, "TemplatesChanged", true));
    EXPECT_EQ(OneTimeInfoFile(data), folder.File("Messages.ini"));
    EXPECT_TRUE(IniFile(OneTimeInfoFile(data)).ReadBool("OneTimeInfo", "TemplatesChanged", false));

    // Also after a restart: the state is only in the file.
    EXPECT_FALSE(Show(data, "TemplatesChanged", false));
    EXPECT_FALSE(Show(data, "TemplatesChanged", false));
    // Other keys are their own.
    EXPECT_TRUE(Show(data, "PCUpdated", false));
}

TEST(OneTimeInfo, AnUntickedBoxComesAgainAndTheFileKeepsTheRest) {
    test::TempFolder folder;
    test::WriteTextFile(
        folder.File("Messages.ini"),
        "; the user's choices\n[OneTimeInfo]\nPCCleared=1\nPCUpdated=0\n[Other]\nA=b\n");
    const std::string data = folder.Path().string();
    EXPECT_FALSE(Show(data, "PCCleared", false));
    EXPECT_TRUE(Show(data, "PCUpdated", false));
    EXPECT_TRUE(Show(data, "PCUpdated", false));
    EXPECT_TRUE(Show(data, "UserUpdated", false));

    const IniFile written(OneTimeInfoFile(data));
    EXPECT_TRUE(written.ValueExists("OneTimeInfo", "UserUpdated"));
    EXPECT_FALSE(written.ReadBool("OneTimeInfo", "UserUpdated", true));
    EXPECT_TRUE(written.ReadBool("OneTimeInfo", "PCCleared", false));
    EXPECT_EQ(written.ReadString("Other", "A", ""), "b");
    EXPECT_NE(test::ReadTextFile(folder.File("Messages.ini")).find("; the user's choices"),
              std::string::npos);
}

TEST(OneTimeInfo, AFolderThatCannotBeWrittenOnlyMeansTheInformationComesAgain) {
    test::TempFolder folder;
    // A file where the data folder should be: nothing can be written below it.
    test::WriteTextFile(folder.File("data"), "not a folder");
    const std::string data = folder.File("data");
    EXPECT_TRUE(Show(data, "LocalUserUpdated", true));
    EXPECT_TRUE(Show(data, "LocalUserUpdated", true));
    EXPECT_EQ(test::ReadTextFile(folder.File("data")), "not a folder");
}

} // namespace
} // namespace horalis
