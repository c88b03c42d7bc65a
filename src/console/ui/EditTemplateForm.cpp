/*
 * Holds the template editor dialog. The constructor builds the name and description fields, the
 * liberal/restrictive radio buttons, the weekly time grid, and the site list with its advice
 * label. SetTemplate loads a template into these widgets, converting its day windows to the grid's
 * 30-minute segments. The radio buttons switch the layout: restrictive hides the grid and its
 * labels. OK validates the name and the site lines in a fixed order and only then copies
 * everything back into the template. ReadSites is static and holds the site-list rules, so they
 * can be used without a dialog.
 */
#include "console/ui/EditTemplateForm.h"

#include "console/ui/MessageBoxes.h"
#include "console/ui/TimeGrid.h"
#include "core/SiteMatcher.h"
#include "core/TimeTemplate.h"
#include "db/DatabaseSchema.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <chrono>

namespace horalis {

namespace {

// The grid shows and edits each day in 30-minute segments. SetTemplate converts to this length,
// and OK writes back windows of this length.
constexpr int GridSegmentMinutes = 30;
// How the grid and the site list share the height while both are shown.
constexpr int GridStretch = 3;
// These are layout stretch factors, so while both are shown the grid gets three fifths of the
// spare height and the site list two fifths.
constexpr int WebsitesStretch = 2;

// `source` in segments of `minutes`: a segment is allowed only when all of
// its time was allowed, so a conversion never opens a site for longer.
TTimeWindow InSegmentsOf(const TTimeWindow& source, int minutes) {
    // Windows that already use the target length are returned unchanged.
    if (source.SegmentMinutes() == minutes)
        return source;
    TTimeWindow target;
    target.SetSegmentMinutes(minutes);
    // Each target segment is allowed only if every minute it covers is allowed. For example, with
    // 15-minute source segments 0 allowed and 1 blocked, 30-minute segment 0 checks minutes 0 to
    // 29, hits a blocked minute at 15, and comes out blocked.
    for (int segment = 0; segment < target.SegmentCount(); ++segment) {
        bool allowed = true;
        // The loop stops at the first blocked minute because the answer is already known.
        for (int minute = segment * minutes; allowed && minute < (segment + 1) * minutes; ++minute)
            allowed = source.IsAllowedAt(std::chrono::minutes(minute));
        target.SetAllowed(segment, allowed);
    }
    return target;
}

QLabel* WrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

QString SiteAdvice() {
    return QCoreApplication::translate(
        "TEditTemplateForm",
        "Write one site per line. A site's name followed by \".*\" (for example "
        "\"example.*\") is better than a complete host name: it also matches the site's "
        "regional addresses, such as example.com, example.co.uk or www.example.de.");
}

} // namespace

TEditTemplateForm::SiteList TEditTemplateForm::ReadSites(const QString& text) {
    SiteList list;
    // Splitting on "\n" and then removing a trailing "\r" handles both Unix and Windows line
    // endings.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The index counts blank lines too, so the line number in the message is the one the user sees
    // in the editor.
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A line that is blank or only spaces is skipped. Lines that are kept are stored as typed,
        // including any spaces around them.
        if (line.trimmed().isEmpty())
            continue;
        // Only the first unusable line is reported. Bad lines are still added to `sites`, so
        // callers must check `problem` as well as whether the list is empty.
        if (list.problem.isEmpty() && !IsUsableSitePattern(line.toStdString()))
            list.problem =
                tr("Line %1 of the websites is not a valid pattern:\n\n%2\n\nA pattern is a "
                   "regular expression (\".\" is any character, write \"\\.\" for a dot). As it "
                   "is, it would never match any site. Please correct or remove it.")
                    .arg(QString::number(i + 1), line);
        list.sites.append(line);
    }
    return list;
}

TEditTemplateForm::TEditTemplateForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EditTemplateForm"));
    setWindowTitle(tr("Edit Time Template"));

    auto* layout = new QVBoxLayout(this);
    // The rows are added top to bottom: identity, type, grid with its labels, site list, buttons.
    // The stretch factors are given only to the grid and the site list.
    layout->addWidget(BuildIdentity());
    layout->addWidget(BuildTypeGroup());

    m_label3 = new QLabel(tr("Control when the websites can be accessed."), this);
    m_label3->setObjectName(QStringLiteral("Label3"));
    layout->addWidget(m_label3);
    m_timeGrid1 = new TTimeGrid(this);
    m_timeGrid1->setObjectName(QStringLiteral("TimeGrid1"));
    // SetUpGrid runs before the grid is added to the layout, so its minimum size is known when the
    // layout is built.
    SetUpGrid();
    layout->addWidget(m_timeGrid1, GridStretch);
    m_label5 = new QLabel(
        tr("Click and drag to select or Ctrl-click and drag to select single blocks."), this);
    m_label5->setObjectName(QStringLiteral("Label5"));
    layout->addWidget(m_label5);

    layout->addWidget(BuildWebsitesGroup(), WebsitesStretch);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Button2"));
    connect(ok, &QPushButton::clicked, this, &TEditTemplateForm::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &TEditTemplateForm::Button2Click);
    layout->addWidget(buttons);

    // Liberal is set before the resize so the size hint includes the grid, which the restrictive
    // layout hides.
    SetRestrictive(false);
    // Sized for the liberal layout, which shows everything; switching to
    // restrictive gives the grid's room to the site list.
    resize(sizeHint().expandedTo(QSize(680, 640)));
}

QWidget* TEditTemplateForm::BuildIdentity() {
    auto* box = new QWidget(this);
    auto* form = new QFormLayout(box);
    form->setContentsMargins(0, 0, 0, 0);
    m_edit1 = new QLineEdit(box);
    m_edit1->setObjectName(QStringLiteral("Edit1"));
    m_edit2 = new QLineEdit(box);
    m_edit2->setObjectName(QStringLiteral("Edit2"));
    form->addRow(tr("Name:"), m_edit1);
    form->addRow(tr("Description:"), m_edit2);
    return box;
}

QWidget* TEditTemplateForm::BuildTypeGroup() {
    auto* group = new QGroupBox(tr("Template type"), this);
    auto* column = new QVBoxLayout(group);
    m_liberalRB = new QRadioButton(tr("Liberal - By default all sites are allowed.  During blocked "
                                      "time periods the listed sites cannot be accessed."),
                                   group);
    m_liberalRB->setObjectName(QStringLiteral("LiberalRB"));
    m_restrictiveRB = new QRadioButton(tr("Restrictive - By default all sites are blocked and "
                                          "only the listed sites can be accessed."),
                                       group);
    m_restrictiveRB->setObjectName(QStringLiteral("RestrictiveRB"));
    column->addWidget(m_liberalRB);
    column->addWidget(m_restrictiveRB);
    // toggled fires for the button being unchecked too, so each handler reacts only to its own
    // button becoming checked.
    connect(m_liberalRB, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            LiberalRBClick();
    });
    connect(m_restrictiveRB, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            RestrictiveRBClick();
    });
    return group;
}

QWidget* TEditTemplateForm::BuildWebsitesGroup() {
    // The group box is kept as a member so it can be reached through GroupBox1().
    m_groupBox1 = new QGroupBox(tr("Websites"), this);
    m_groupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* row = new QHBoxLayout(m_groupBox1);
    m_urls = new QPlainTextEdit(m_groupBox1);
    m_urls->setObjectName(QStringLiteral("URLS"));
    // No wrapping keeps one site per visible line, so the line numbers in ReadSites' messages
    // match what the user sees.
    m_urls->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_urls->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_urls->setTabChangesFocus(true);
    m_urls->setMinimumHeight(90);
    // The advice text is set later by LiberalRBClick or RestrictiveRBClick, to match the chosen
    // type.
    m_label4 = WrappedLabel(QString(), m_groupBox1);
    m_label4->setObjectName(QStringLiteral("Label4"));
    m_label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_urls, 3);
    row->addWidget(m_label4, 2);
    return m_groupBox1;
}

void TEditTemplateForm::SetUpGrid() {
    m_timeGrid1->SetEnabledColour(Qt::white);
    m_timeGrid1->SetDisabledColour(QColor(40, 157, 253));
    m_timeGrid1->SetBackgroundColour(Qt::white);
    m_timeGrid1->SetGridSegments(GridSegmentMinutes);
    m_timeGrid1->SetForceSquareGrid(false);
    m_timeGrid1->SetTransparent(true);
    m_timeGrid1->SetShowLegend(true);
    // Index 0 is Sunday, so every DayWindow(day) and Days(day) index in this file follows a week
    // that starts on Sunday.
    const QString days[TTimeGrid::DayCount] = {tr("Sunday"),    tr("Monday"),   tr("Tuesday"),
                                               tr("Wednesday"), tr("Thursday"), tr("Friday"),
                                               tr("Saturday")};
    for (int day = 0; day < TTimeGrid::DayCount; ++day)
        m_timeGrid1->SetDayText(day, days[day]);
    m_timeGrid1->setMinimumSize(409, 130);

    // The actions belong to the grid, and the ActionsContextMenu policy below turns them into its
    // right-click menu.
    auto* allowAll = new QAction(tr("Allow all time periods"), m_timeGrid1);
    allowAll->setObjectName(QStringLiteral("AllowAllAction"));
    connect(allowAll, &QAction::triggered, this, [this] { SetAllTimePeriods(true); });
    auto* blockAll = new QAction(tr("Block all time periods"), m_timeGrid1);
    blockAll->setObjectName(QStringLiteral("BlockAllAction"));
    connect(blockAll, &QAction::triggered, this, [this] { SetAllTimePeriods(false); });
    m_timeGrid1->addAction(allowAll);
    m_timeGrid1->addAction(blockAll);
    m_timeGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TEditTemplateForm::SetTemplate(TTimeTemplate* item) {
    // Reloading the template already shown would throw away edits made in the widgets, so that
    // case does nothing.
    if (item == m_template)
        return;
    // The fields and the site list are cleared before the pointer changes, so a null item leaves
    // an empty form.
    m_edit1->clear();
    m_edit2->clear();
    SetRestrictive(false);
    m_urls->clear();
    m_template = item;
    if (item == nullptr)
        return;
    m_edit1->setText(QString::fromStdString(item->TemplateName()));
    m_edit2->setText(QString::fromStdString(item->TemplateDesc()));
    SetRestrictive(item->IsRestrictive());
    QStringList sites;
    for (const std::string& site : item->URLs())
        sites.append(QString::fromStdString(site));
    m_urls->setPlainText(sites.join(QLatin1Char('\n')));
    for (int day = 0; day < TTimeGrid::DayCount; ++day) {
        // The conversion is done on a copy, so the template's own windows keep their segment
        // length until OK writes the grid back.
        const TTimeWindow shown = InSegmentsOf(*item->Days(day), GridSegmentMinutes);
        m_timeGrid1->DayWindow(day)->Assign(&shown);
    }
    // The day windows are changed directly, so the grid is told to repaint.
    m_timeGrid1->Refresh();
}

void TEditTemplateForm::SetRestrictive(bool restrictive) {
    (restrictive ? m_restrictiveRB : m_liberalRB)->setChecked(true);
    // Also when the button was checked already: the layout must follow.
    if (restrictive)
        RestrictiveRBClick();
    else
        LiberalRBClick();
}

void TEditTemplateForm::LiberalRBClick() {
    m_label3->show();
    m_timeGrid1->show();
    m_label5->show();
    // The advice paragraph is added after a space to the text for the chosen type.
    m_label4->setText(tr("List the sites that are affected by the time grid.") + QLatin1Char(' ') +
                      SiteAdvice());
}

void TEditTemplateForm::RestrictiveRBClick() {
    m_label3->hide();
    m_timeGrid1->hide();
    m_label5->hide();
    m_label4->setText(tr("List the sites that are allowed.") + QLatin1Char(' ') + SiteAdvice());
}

// This writes the grid's own windows directly. The template changes only when OK is pressed.
void TEditTemplateForm::SetAllTimePeriods(bool allowed) {
    for (int day = 0; day < TTimeGrid::DayCount; ++day) {
        TTimeWindow* window = m_timeGrid1->DayWindow(day);
        for (int segment = 0; segment < window->SegmentCount(); ++segment)
            window->SetAllowed(segment, allowed);
    }
    m_timeGrid1->Refresh();
}

void TEditTemplateForm::Button1Click() {
    const QString name = m_edit1->text();
    // The checks run in this order and stop at the first failure: empty name, name too long, no
    // sites, unusable pattern. Each failure shows its message and leaves the dialog open.
    if (name.trimmed().isEmpty()) {
        ShowInformation(this, tr("Please enter a name for this Template"));
        return;
    }
    if (!db::DatabaseSchema::FitsNameColumn(name.toStdString())) {
        ShowInformation(this, tr("The name is too long: a Time Template name can have at most %1 "
                                 "characters, this one has %2.")
                                  .arg(db::DatabaseSchema::NameLength)
                                  .arg(name.toStdU32String().size()));
        return;
    }
    const SiteList list = ReadSites(m_urls->toPlainText());
    // A list holding only blank lines counts as empty, because ReadSites drops blank lines.
    if (list.sites.isEmpty()) {
        ShowInformation(this, tr("Please specify some sites"));
        return;
    }
    if (!list.problem.isEmpty()) {
        ShowInformation(this, list.problem);
        return;
    }
    // With no template set, OK only closes the dialog as Accepted.
    if (m_template != nullptr) {
        m_template->SetTemplateName(name.toStdString());
        m_template->SetTemplateDesc(m_edit2->text().toStdString());
        m_template->SetTemplateType(m_liberalRB->isChecked() ? TTimeTemplate::LiberalTemplate
                                                             : TTimeTemplate::RestrictiveTemplate);
        // The new list replaces the old one completely.
        m_template->URLs().clear();
        for (const QString& site : list.sites)
            m_template->URLs().push_back(site.toStdString());
        m_template->SetModified(true);
        // The grid is written back even for a restrictive template, where it is hidden. It always
        // holds 30-minute windows.
        for (int day = 0; day < TTimeGrid::DayCount; ++day)
            m_template->Days(day)->Assign(m_timeGrid1->DayWindow(day));
    }
    accept();
}

void TEditTemplateForm::Button2Click() {
    reject();
}

} // namespace horalis
