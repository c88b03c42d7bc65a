/*
 * Builds the about dialog. A picture strip across the top is followed by a group of selectable
 * labels that show the file versions of the console program and of the agent and server programs
 * in its folder, plus the operating system name. The dialog is then fixed at its computed size.
 */
#include "console/ui/AboutForm.h"

#include "console/ui/ProductPictures.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>
#include <iterator>

namespace horalis {

namespace {

class TAboutPicture : public QWidget {
public:
    // The minimum size keeps the whole picture visible. The horizontal Expanding policy lets it
    // stretch to the dialog's width, and the Fixed vertical policy keeps its height.
    explicit TAboutPicture(QWidget* parent) : QWidget(parent) {
        // As wide as the dialog, however wide its texts make it.
        setMinimumSize(AboutPictureSize());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return AboutPictureSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Paints into the widget's full current rectangle, so the picture follows any extra width
        // the layout gives.
        PaintAboutPicture(painter, QRectF(rect()));
    }
};

QString VersionOf(const std::filesystem::path& file) {
    return QString::fromStdString(FileVersionText(file.string()));
}

QLabel* ValueLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The object name gives each value label a stable name that can be looked up with findChild.
    label->setObjectName(name);
    // Selectable text lets the administrator copy a version string.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QString OperatingSystemName() {
    // By version class; 8 is not used.
    static const char* const names[] = {
        nullptr,         "Win32s",       "Windows 95", "Windows 98", "Windows ME",
        "Windows NT",    "Windows 2K",   "Windows XP", nullptr,      "Windows 2003",
        "Windows Vista", "Windows 2008", "Windows 7"};
    const int versionClass = GetWindowsVersionClass();
    // Only an index above 0, inside the table and with a non-null entry picks a table name. Any
    // other class, including 0, 8 and values beyond the table, falls back to the name the system
    // reports.
    if (versionClass > 0 && versionClass < static_cast<int>(std::size(names)) &&
        names[versionClass] != nullptr)
        return QString::fromLatin1(names[versionClass]);
    return QString::fromStdString(platform::SystemInfo().OSDisplayName());
}

TAboutForm::TAboutForm(QWidget* parent, const QString& programFile) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(tr("About Horalis"));

    // An empty programFile means the running executable. Either way, the agent and server are
    // looked for beside that program.
    const std::filesystem::path program =
        programFile.isEmpty() ? std::filesystem::path(platform::FileSystem().ExecutablePath())
                              : std::filesystem::path(programFile.toStdString());
    const std::filesystem::path folder = program.parent_path();

    auto* versions = new QGroupBox(tr("Version Information"), this);
    AppVersionLbl = ValueLabel(QStringLiteral("AppVersionLbl"), VersionOf(program), versions);
    AgentVersionLbl = ValueLabel(QStringLiteral("AgentVersionLbl"),
                                 VersionOf(folder / ClientProgramName), versions);
    ServerVersionLbl = ValueLabel(QStringLiteral("ServerVersionLbl"),
                                  VersionOf(folder / ServerProgramName), versions);
    OSVersionLbl = ValueLabel(QStringLiteral("OSVersionLbl"), OperatingSystemName(), versions);
    auto* rows = new QFormLayout(versions);
    rows->addRow(tr("Horalis Console:"), AppVersionLbl);
    rows->addRow(tr("Horalis Agent:"), AgentVersionLbl);
    rows->addRow(tr("Horalis Server:"), ServerVersionLbl);
    rows->addRow(tr("Operating System:"), OSVersionLbl);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    // As the default button, OK answers Enter.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* content = new QVBoxLayout;
    content->addWidget(versions);
    content->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    // The outer layout has no margins or spacing, so the picture reaches the dialog's edges. Only
    // the inner content gets the style's margin, on all four sides.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TAboutPicture(this));
    layout->addLayout(content);
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    content->setContentsMargins(margin, margin, margin, margin);

    // Must come after every child and layout is in place, because sizeHint is computed from them.
    // The dialog cannot be resized afterwards.
    setFixedSize(sizeHint());
}

} // namespace horalis
