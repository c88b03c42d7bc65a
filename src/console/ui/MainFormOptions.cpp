// The option lists at the left of each page: groups of options that run the
// window's actions, named for the selection's size.
#include "console/ui/MainForm.h"

#include "console/ui/OptionTree.h"
#include "console/ui/OptionsCollection.h"

#include <QAction>
#include <QGroupBox>
#include <QPainter>
#include <QVBoxLayout>

#include <array>

namespace horalis {

namespace {

// Tags of the options: what the window knows each one by.
enum OptionTag {
    // GroupTag marks group headings that run nothing. RunOption has no case for -1, so picking a
    // heading leaves its action null, and the selection is then cleared.
    GroupTag = -1,
    InstallTag = 2,
    RemoveTag = 3,
    DeleteTag = 4,
    DeleteAllTag = 5,
    AddUsersTag = 7,
    CheckStatusTag = 9,
    RefreshTag = 14,
};

// The selected option's background, top to bottom: a dark blue band.
constexpr std::array<std::array<int, 3>, 24> SelectedBand = {{
    {0, 55, 128},  {0, 62, 145},  {0, 61, 143},  {0, 65, 146},  {0, 69, 149},  {0, 75, 153},
    {0, 80, 157},  {0, 84, 160},  {0, 88, 163},  {0, 88, 164},  {0, 91, 167},  {0, 93, 167},
    {0, 92, 169},  {0, 92, 171},  {0, 95, 172},  {0, 96, 175},  {0, 98, 176},  {0, 101, 178},
    {0, 102, 179}, {0, 104, 181}, {0, 105, 183}, {0, 108, 184}, {0, 109, 186}, {0, 55, 128},
}};

void PaintSelectedBand(QPainter& painter, const QRect& rect)
{
    // Stretched to the row's height, one band line per row of pixels.
    const int height = std::max(1, rect.height());
    for (int y = 0; y < height; ++y) {
        const auto& c = SelectedBand[static_cast<std::size_t>(y * 24 / height)];
        painter.fillRect(QRect(rect.left(), rect.top() + y, rect.width(), 1), QColor(c[0], c[1], c[2]));
    }
}

// Appends to whichever collection is given, top level or a group's Items(). It returns the new
// option so that callers can hang children under a group heading.
TOption* AddOption(TOptions& options, const QString& text, int tag)
{
    TOption* option = options.Add();
    option->SetText(text);
    option->SetTag(tag);
    return option;
}

} // namespace

// The tree is a child of the box and is added to the box's layout, so the box must already have
// one. Selection is only momentary: each pick runs its action and then clears, so the same option
// can be picked again at once.
TOptionTree* TMainForm::BuildOptionTree(QGroupBox& box, const QString& name)
{
    auto* tree = new TOptionTree(&box);
    tree->setObjectName(name);
    tree->SetActiveColor(QColor(213, 225, 238));
    tree->SetSelectedTextColor(Qt::white);
    // Only the row of the currently selected option gets the blue band; any other node passed here
    // gets none. The raw tree pointer is captured, and the tree lives as long as its box.
    tree->OnPaintSelectedBackground = [tree](QPainter& painter, const QModelIndex& node, const QRect& rect) {
        if (tree->OptionOfNode(node) == tree->SelectedOption())
            PaintSelectedBand(painter, rect);
    };
    box.layout()->addWidget(tree);
    // RunOption is given the tree as well as the tag, because the same tags mean different actions
    // in different trees.
    connect(tree, &TOptionTree::OptionSelected, this, [this, tree](TOption* option) {
        RunOption(*tree, option->Tag());
        tree->ClearSelection();
    });
    return tree;
}

// Each collection is cleared and refilled between BeginUpdate and EndUpdate, so calling this again
// rebuilds the lists without duplicates. The PC list has two groups, the user list has one plain
// option plus a group, and the local list is flat. DeleteTag and DeleteAllTag are reused across
// trees: in the PC tree they mean PCs, and elsewhere they mean users.
void TMainForm::FillOptionTrees()
{
    {
        TOptions& options = m_pcOptions->Options();
        options.BeginUpdate();
        options.Clear();
        TOption* remove = AddOption(options, tr("Delete"), GroupTag);
        AddOption(remove->Items(), tr("Delete PC"), DeleteTag);
        AddOption(remove->Items(), tr("Delete All PCs"), DeleteAllTag);
        TOption* online = AddOption(options, tr("Online PCs"), GroupTag);
        AddOption(online->Items(), tr("Install Agent"), InstallTag);
        AddOption(online->Items(), tr("Remove Agent"), RemoveTag);
        AddOption(online->Items(), tr("Check Agent Status"), CheckStatusTag);
        AddOption(online->Items(), tr("Refresh Template"), RefreshTag);
        options.EndUpdate();
    }
    {
        TOptions& options = m_userOptions->Options();
        options.BeginUpdate();
        options.Clear();
        AddOption(options, tr("Add Users"), AddUsersTag);
        TOption* remove = AddOption(options, tr("Delete"), GroupTag);
        AddOption(remove->Items(), tr("Delete User"), DeleteTag);
        AddOption(remove->Items(), tr("Delete All Users"), DeleteAllTag);
        options.EndUpdate();
    }
    {
        TOptions& options = m_localOptions->Options();
        options.BeginUpdate();
        options.Clear();
        AddOption(options, tr("Add Users"), AddUsersTag);
        AddOption(options, tr("Delete User"), DeleteTag);
        AddOption(options, tr("Delete all Users"), DeleteAllTag);
        options.EndUpdate();
    }
    // Expanded so that the options inside the groups show without a click.
    for (TOptionTree* tree : {m_pcOptions, m_userOptions, m_localOptions})
        tree->SetExpanded(true);
}

// Maps a tree and tag to an action object name. Both user trees share one mapping, and anything
// that is not the PC tree uses it. The action is triggered only while it is enabled. A tag with no
// case, such as a group heading or a PC tag arriving from a user tree, leaves action null and
// nothing happens.
void TMainForm::RunOption(const TOptionTree& tree, int tag)
{
    const char* action = nullptr;
    if (&tree == m_pcOptions) {
        switch (tag) {
        case InstallTag: action = "InstallAgentAction"; break;
        case RemoveTag: action = "RemoveAgentAction"; break;
        case DeleteTag: action = "DeleteComputerAction"; break;
        case DeleteAllTag: action = "DeleteAllComputersAction"; break;
        case CheckStatusTag: action = "AgentVersionCheckAction"; break;
        case RefreshTag: action = "RefreshSettingsAction"; break;
        }
    } else {
        switch (tag) {
        case DeleteTag: action = "DeleteUserAction"; break;
        case DeleteAllTag: action = "DeleteAllUsersAction"; break;
        case AddUsersTag: action = "AddUserAction"; break;
        }
    }
    if (action != nullptr && Action(QString::fromLatin1(action))->isEnabled())
        Action(QString::fromLatin1(action))->trigger();
}

// Copies each action's enabled state onto its option, and switches text between singular and
// plural by selection count. With computers = 3, "Delete PCs" is shown; with 1 or 0, "Delete PC".
// Enabled state is read at call time, so this reflects actions as they stand when it runs.
void TMainForm::SyncOptions(std::size_t computers, std::size_t users)
{
    struct Mirror {
        TOptionTree* tree;
        int tag;
        const char* action;
        QString one;
        QString many;
        std::size_t selected;
    };
    const Mirror mirrors[] = {
        {m_pcOptions, InstallTag, "InstallAgentAction", tr("Install Agent to PC"), tr("Install Agent to PCs"), computers},
        {m_pcOptions, RemoveTag, "RemoveAgentAction", tr("Remove Agent from PC"), tr("Remove Agent from PCs"), computers},
        {m_pcOptions, DeleteTag, "DeleteComputerAction", tr("Delete PC"), tr("Delete PCs"), computers},
        {m_pcOptions, RefreshTag, "RefreshSettingsAction", tr("Refresh Template for PC"), tr("Refresh Template for PCs"), computers},
        {m_pcOptions, CheckStatusTag, "AgentVersionCheckAction", {}, {}, computers},
        {m_pcOptions, DeleteAllTag, "DeleteAllComputersAction", {}, {}, computers},
        {m_userOptions, DeleteTag, "DeleteUserAction", tr("Delete User"), tr("Delete Users"), users},
        {m_localOptions, DeleteTag, "DeleteUserAction", tr("Delete User"), tr("Delete Users"), users},
    };
    for (const Mirror& mirror : mirrors) {
        TOption* option = mirror.tree->FindByTag(mirror.tag);
        // A tree without that tag, such as a local list lacking some option, just skips the entry.
        if (option == nullptr)
            continue;
        option->SetEnabled(Action(QString::fromLatin1(mirror.action))->isEnabled());
        // Entries with empty texts mirror only the enabled state and keep their existing caption.
        if (!mirror.one.isEmpty())
            option->SetText(mirror.selected > 1 ? mirror.many : mirror.one);
    }
}

} // namespace horalis
