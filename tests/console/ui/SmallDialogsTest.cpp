// The password edit box, the password prompt without a password store, the
// manual entry of users, the splash window and the about box.
#include "console/ui/AboutForm.h"
#include "console/ui/ManualAddUserForm.h"
#include "console/ui/PassEdit.h"
#include "console/ui/PasswordForm.h"
#include "console/ui/ProductPictures.h"
#include "console/ui/SplashForm.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"

#include "ModalDriver.h"
#include "WidgetRender.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <set>

namespace horalis {
namespace {

using test::ModalDriver;

// The texts of the labels of a window, in layout order.
QStringList LabelTexts(const QWidget& window) {
    // Callers only check whether a text is among these, so the order does not matter to them.
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// Masking is on by default; turning it off shows the typed text and turning it back on hides it
// again.
TEST(PassEdit, MasksWhatIsTypedUnlessTold) {
    TPassEdit edit;
    EXPECT_TRUE(edit.HidePassword());
    QTest::keyClicks(&edit, "Geheim 1");
    EXPECT_EQ(edit.text(), "Geheim 1");
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    EXPECT_FALSE(edit.displayText().contains("Geheim"));
    // One mask character per typed character: the 8 characters of "Geheim 1" display as 8
    // characters.
    EXPECT_EQ(edit.displayText().size(), edit.text().size());

    edit.SetHidePassword(false);
    EXPECT_EQ(edit.displayText(), "Geheim 1");
    edit.SetHidePassword(true);
    EXPECT_NE(edit.displayText(), "Geheim 1");

    // Its face is its own, whatever its window uses.
    QWidget window;
    QFont large = window.font();
    large.setPointSize(20);
    window.setFont(large);
    TPassEdit inWindow(&window);
    // A 20-point font set on the parent does not reach the edit.
    EXPECT_NE(inWindow.font().pointSize(), 20);
}

TEST(CheckPasswordForm, IsAFixedDialogOfTheDesignedSize) {
    TCheckPasswordForm form;
    EXPECT_EQ(form.windowTitle(), "Enter Password");
    EXPECT_TRUE(LabelTexts(form).contains("Password:"));
    EXPECT_TRUE(form.OKButton->isDefault());
    EXPECT_EQ(form.Button2->text(), "Cancel");
    // At least the designed 244 by 93 pixels; equal minimum and maximum sizes keep the user from
    // resizing it.
    EXPECT_GE(form.width(), 244);
    EXPECT_GE(form.height(), 93);
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    test::RenderToPng(form, "CheckPasswordForm");
}

// With no password check set, both an empty and a non-empty text are refused with the error box,
// and the form ends rejected and hidden.
TEST(CheckPasswordForm, WithoutACheckNothingPasses) {
    for (const QString& typed : {QString(), QString("anything")}) {
        TCheckPasswordForm form;
        // Shown rather than run with exec, so the OK click runs the error box's loop inside it and
        // the driver answers the box there.
        form.show();
        QTest::keyClicks(form.PassEdit1, typed);
        ModalDriver driver;
        driver.Then([](QWidget* box) {
            EXPECT_EQ(test::MessageText(box), "Incorrect Password");
            test::PressButton(box, "OK");
        });
        form.OKButton->click();
        driver.Finish();
        EXPECT_EQ(form.result(), QDialog::Rejected) << typed.toStdString();
        EXPECT_FALSE(form.isVisible());
    }
}

// Records what reaches the creator's callback; a name counts as known in any
// letter case, as in the user list.
class ManualAddUserFormTest : public ::testing::Test {
protected:
    // The callback records each call and answers whether the lowercased name was new:
    // std::set::insert gives second as true only the first time, so "bob" then "BOB" gives true
    // and then false.
    ManualAddUserFormTest() {
        m_form.SetAddUser([this](const QString& user, const QString& full) {
            m_calls.push_back({user, full});
            return m_known.insert(user.toLower()).second;
        });
        m_form.show();
        // Waiting until the form is exposed lets the focus checks in the tests see real focus.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_form));
    }

    // Types the names and presses Enter, handling the information box that
    // is expected (none when `message` is empty).
    void Add(const QString& user, const QString& full, const QString& message = {}) {
        // Both texts are set directly; only the Enter key is simulated.
        m_form.Username->setText(user);
        m_form.Fullname->setText(full);
        ModalDriver driver;
        if (!message.isEmpty()) {
            driver.Then([message](QWidget* box) {
                EXPECT_EQ(box->windowTitle(), "Information");
                EXPECT_EQ(test::MessageText(box), message);
                test::PressButton(box, "OK");
            });
        }
        m_form.Username->setFocus();
        // Enter in the user name edit presses the default button, Add.
        QTest::keyClick(m_form.Username, Qt::Key_Return);
        driver.Finish();
        EXPECT_TRUE(m_form.isVisible()) << "the dialog stays open for the next entry";
    }

    // True when the user name edit has focus and its whole text is selected, ready to be typed
    // over.
    bool UserNameSelectedAndFocused() const {
        return m_form.focusWidget() == m_form.Username && m_form.Username->hasSelectedText() &&
               m_form.Username->selectedText() == m_form.Username->text();
    }

    TManualAddUserForm m_form;
    std::vector<std::pair<QString, QString>> m_calls;
    std::set<QString> m_known;
};

TEST_F(ManualAddUserFormTest, StartsOnTheUserNameWithTheDesignedLimits) {
    EXPECT_EQ(m_form.windowTitle(), "Add Users");
    EXPECT_EQ(m_form.focusWidget(), m_form.Username);
    // Limits of 100 characters for the user name and 150 for the full name.
    EXPECT_EQ(m_form.Username->maxLength(), 100);
    EXPECT_EQ(m_form.Fullname->maxLength(), 150);
    EXPECT_TRUE(m_form.Button1->isDefault());
    EXPECT_EQ(m_form.Button1->text(), "Add");
    EXPECT_EQ(m_form.Button2->text(), "Close");
    EXPECT_GE(m_form.width(), 348);
    EXPECT_GE(m_form.height(), 214);
    const QStringList labels = LabelTexts(m_form);
    for (const char* text :
         {"Manually add any users not found during a User scan", "Username:", "Full Name:"})
        EXPECT_TRUE(labels.contains(text)) << text;
    ASSERT_NE(m_form.findChild<QGroupBox*>(), nullptr);
    EXPECT_EQ(m_form.findChild<QGroupBox*>()->title(), "Details");
    test::RenderToPng(m_form, "ManualAddUserForm");
}

// Empty, spaces only, and spaces with a tab are all refused; focus returns to the user name
// although the full name had it, and the callback is never reached.
TEST_F(ManualAddUserFormTest, AUserNameOfBlanksOnlyIsRefused) {
    for (const QString& blank : {QString(), QString("   "), QString(" \t ")}) {
        m_form.Fullname->setFocus();
        Add(blank, "Somebody", "Please enter a Username");
        EXPECT_EQ(m_form.focusWidget(), m_form.Username);
    }
    EXPECT_TRUE(m_calls.empty());
}

// Names reach the callback untrimmed; the duplicate report comes from the callback's false, so all
// three entries are passed on, including the refused BOB.
TEST_F(ManualAddUserFormTest, NamesArePassedOnAsTypedAndADuplicateIsReported) {
    Add("  alice ", " Alice Doe ");
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].first, "  alice ");
    EXPECT_EQ(m_calls[0].second, " Alice Doe ");
    // Ready for the next entry: both texts selected, the user name focused.
    EXPECT_TRUE(UserNameSelectedAndFocused());
    EXPECT_EQ(m_form.Fullname->selectedText(), " Alice Doe ");

    Add("bob", "");
    Add("BOB", "Bob Again", "The user has already been added");
    EXPECT_EQ(m_calls.size(), 3u);
    EXPECT_TRUE(UserNameSelectedAndFocused());
    // The refused name stays in the edit, selected.
    EXPECT_EQ(m_form.Username->text(), "BOB");
}

TEST_F(ManualAddUserFormTest, CloseAndEscapeEndTheDialog) {
    // The fixture showed the form; it is hidden so each exec below shows it afresh as a modal
    // dialog.
    m_form.hide();
    for (const char* how : {"Close", "Escape"}) {
        ModalDriver driver;
        driver.Then([how](QWidget* dialog) {
            if (std::strcmp(how, "Close") == 0)
                test::PressButton(dialog, "Close");
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(m_form.exec(), QDialog::Rejected) << how;
        driver.Finish();
    }
    // Neither way of closing reaches the callback.
    EXPECT_TRUE(m_calls.empty());
}

TEST(SplashForm, IsShownOnceItsOwnMessageCameBack) {
    TSplashForm splash;
    EXPECT_EQ(splash.size(), SplashPictureSize());
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Events are handled before show, and the flag must still be false afterwards.
    QApplication::processEvents();
    EXPECT_FALSE(splash.Shown()) << "not before it is shown";
    // Showing a splash window already lets Qt handle pending events, so the
    // flag may be set on return; the creator's wait covers either case.
    splash.show();
    EXPECT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return splash.Shown();
    }));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is centred on the primary screen's available area, allowing one pixel for integer
    // rounding of the two centres.
    EXPECT_LE(std::abs(splash.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(splash.geometry().center().y() - screen.center().y()), 1);
    test::RenderToPng(splash, "SplashForm");
}

// An ELF file that carries our version note, as FileVersionText reads it
// from the programs we build.
void WriteProgramWithVersion(const std::string& file, std::uint32_t major, std::uint32_t minor,
                             std::uint32_t release, std::uint32_t build) {
    // An ELF note: name size, descriptor size, type, then the name padded to a multiple of four
    // (seven letters and the terminator fill 8 bytes) and four 32-bit version words. Every field
    // is 4-byte aligned, so the struct has no padding and is 36 bytes.
    struct Note {
        std::uint32_t nameSize = 8;
        std::uint32_t descSize = 16;
        std::uint32_t type = 1;
        char name[8] = "Horalis";
        std::uint32_t desc[4];
    } note;
    note.desc[0] = major;
    note.desc[1] = minor;
    note.desc[2] = release;
    note.desc[3] = build;

    // Only the identity, type, machine and section-table fields are filled; there are no program
    // headers.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 2;
    // The section table follows the header and the note: 64 + 36 = 100 bytes into the file.
    header.e_shoff = sizeof header + sizeof note;

    // Entry 0 is left zeroed as the null section ELF reserves; entry 1 describes the note that
    // starts right after the header.
    Elf64_Shdr sections[2]{};
    sections[1].sh_type = SHT_NOTE;
    sections[1].sh_offset = sizeof header;
    sections[1].sh_size = sizeof note;
    sections[1].sh_addralign = 4;

    // The three pieces are written back to back, in the order the offsets above assume.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(&note), sizeof note);
    out.write(reinterpret_cast<const char*>(sections), sizeof sections);
}

// PRETTY_NAME of /etc/os-release, read here on its own; empty when none.
QString PrettyNameOfThisSystem() {
    // The first line starting with PRETTY_NAME= wins; 12 is the length of that prefix. One pair of
    // surrounding double quotes is removed, so PRETTY_NAME="My OS" gives My OS, while a value that
    // is a single quote character is kept as it is.
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            QString value = QString::fromStdString(line.substr(12));
            if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

TEST(AboutForm, ShowsTheVersionsOfTheProgramsBesideTheConsoleAndTheSystem) {
    test::TempFolder folder;
    WriteProgramWithVersion(folder.File("Horalis"), 2, 5, 0, 7);
    WriteProgramWithVersion(folder.File("HoraCli"), 1, 2, 3, 4);
    // HoraSrv is not installed beside this console; a Windows name is not ours.
    WriteProgramWithVersion(folder.File("HoraSrv.exe"), 9, 9, 9, 9);

    TAboutForm about(nullptr, QString::fromStdString(folder.File("Horalis")));
    EXPECT_EQ(about.windowTitle(), "About Horalis");
    EXPECT_EQ(about.AppVersionLbl->text(), "2.5.0.7");
    EXPECT_EQ(about.AgentVersionLbl->text(), "1.2.3.4");
    EXPECT_EQ(about.ServerVersionLbl->text(), "");
    EXPECT_EQ(about.OSVersionLbl->text(), OperatingSystemName());
    ASSERT_EQ(GetWindowsVersionClass(), 0);
    EXPECT_EQ(OperatingSystemName().toStdString(), platform::SystemInfo().OSDisplayName());
    const QString pretty = PrettyNameOfThisSystem();
    // Compared only when the system file has a pretty name; otherwise the label must merely be
    // non-empty.
    if (!pretty.isEmpty()) {
        EXPECT_EQ(about.OSVersionLbl->text(), pretty);
    }
    EXPECT_FALSE(about.OSVersionLbl->text().isEmpty());

    const QStringList labels = LabelTexts(about);
    for (const char* row :
         {"Horalis Console:", "Horalis Agent:", "Horalis Server:", "Operating System:"})
        EXPECT_TRUE(labels.contains(row)) << row;
    ASSERT_NE(about.findChild<QGroupBox*>(), nullptr);
    EXPECT_EQ(about.findChild<QGroupBox*>()->title(), "Version Information");
    test::RenderToPng(about, "AboutForm");
    // Hidden after rendering so exec shows it as a modal dialog, which the driver closes with OK.
    about.hide();

    ModalDriver driver;
    driver.Then([](QWidget* dialog) { test::PressButton(dialog, "OK"); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
    driver.Finish();
}

TEST(AboutForm, TheRunningProgramIsTheDefaultConsole) {
    // A test program carries no version note; the programs built beside it
    // (when they are) do.
    TAboutForm about;
    EXPECT_EQ(about.AppVersionLbl->text(), "");
    EXPECT_EQ(about.AgentVersionLbl->text().toStdString(),
              FileVersionText(std::string(HORALIS_BIN_DIR) + "/HoraCli"));
}

} // namespace
} // namespace horalis
