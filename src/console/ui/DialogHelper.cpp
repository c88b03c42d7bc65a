/*
 * Shows a modal multi-line text query with absolute geometry. Sizes come from dialog units that
 * follow the dialog's font, and each widget is placed below the bottom of the one above it.
 */
#include "console/ui/DialogHelper.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace horalis {

namespace {

// Dialog units follow the font, so the box keeps its proportions in any
// font and at any screen density: horizontally a quarter of the average
// letter width, vertically an eighth of the line height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        // The width of all 52 letters divided by 26 gives the average width of two letters, i.e.
        // of one letter in each case.
        const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                     "abcdefghijklmnopqrstuvwxyz"));
        // Halved with rounding. For example, 364 pixels for the 52 letters gives 364 / 26 = 14,
        // then (14 + 1) / 2 = 7.
        m_averageWidth = (letters / 26 + 1) / 2;
        m_height = metrics.height();
    }
    // Rounds to the nearest pixel. With an m_averageWidth of 7, X(8) = (56 + 2) / 4 = 14.
    int X(int units) const { return (units * m_averageWidth + 2) / 4; }
    // Rounds to the nearest pixel. With a 16-pixel line, Y(8) = (128 + 4) / 8 = 16.
    int Y(int units) const { return (units * m_height + 4) / 8; }
    int LineHeight() const { return m_height; }

private:
    int m_averageWidth = 0;
    int m_height = 0;
};

constexpr int MemoLines = 5;

} // namespace

bool InputMemoQuery(const QString& caption, const QString& prompt, QString& value,
                    QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("InputMemoQuery"));
    dialog.setWindowTitle(caption);
    const DialogUnits units(dialog.font());

    auto* label = new QLabel(prompt, &dialog);
    label->setObjectName(QStringLiteral("Prompt"));
    label->setWordWrap(true);
    const int left = units.X(8);
    const int width = units.X(164);
    // With word wrap on, the label's height depends on its width, so heightForWidth supplies the
    // height of the wrapped prompt.
    label->setGeometry(left, units.Y(8), width, label->heightForWidth(width));

    auto* memo = new QPlainTextEdit(&dialog);
    memo->setObjectName(QStringLiteral("Memo"));
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Wrapping anywhere lets a long unbroken word, such as an address, wrap as well instead of
    // scrolling sideways.
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo->setTabChangesFocus(true);
    memo->setPlainText(value);
    memo->selectAll();
    // The memo needs its frame and its document margin on both sides, on top of the MemoLines text
    // lines, to show five lines without scrolling.
    const int frame =
        2 * memo->frameWidth() + 2 * static_cast<int>(memo->document()->documentMargin());
    // QRect::bottom() is top + height − 1, so the + 1 gives the first free row, followed by a
    // 5-pixel gap.
    memo->setGeometry(left, label->geometry().bottom() + 1 + 5, width,
                      MemoLines * units.LineHeight() + frame);

    const int buttonTop = memo->geometry().bottom() + 1 + 15;
    auto* ok = new QPushButton(QCoreApplication::translate("InputMemoQuery", "OK"), &dialog);
    ok->setDefault(true);
    // The two 50-unit buttons, from 38 to 88 and from 92 to 142, sit near the middle of the
    // 180-unit dialog.
    ok->setGeometry(units.X(38), buttonTop, units.X(50), units.Y(14));
    auto* cancel =
        new QPushButton(QCoreApplication::translate("InputMemoQuery", "Cancel"), &dialog);
    cancel->setGeometry(units.X(92), buttonTop, units.X(50), units.Y(14));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    // The fixed size puts 13 pixels below the buttons. The memo is set to word wrap only, so the
    // box stays the same size whatever text it holds.
    dialog.setFixedSize(units.X(180), buttonTop + units.Y(14) + 13);
    // The memo has focus with all its text selected, so the first keystroke replaces the old
    // value.
    memo->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The memo is a child of the dialog on the stack, so its text is read before the function
    // returns and destroys both.
    value = memo->toPlainText();
    return true;
}

} // namespace horalis
