/*
 * A fixed information dialog with no state to read back. It shows an explanation, a two-row grid
 * pairing each template kind's picture with its meaning, a closing advice line, and an OK button
 * that accepts. Callers only need to run it.
 */
#include "console/ui/MixedTemplatesForm.h"

#include "console/ui/TemplatePictures.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace horalis {

namespace {

constexpr int PictureSize = 32;

// Word wrap lets the long texts break to the dialog's width instead of widening it.
QLabel* TextLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Drawn for the density of whatever it is painted on, screen or image.
class Picture : public QWidget {
public:
    // 8 pixels wider than the picture, so the picture, drawn at x = 4, has a 4-pixel margin on
    // each side.
    Picture(TemplatePicture kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
        setFixedSize(PictureSize + 8, PictureSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The painter's device pixel ratio is passed on, so the pixmap is made for the screen or
        // image actually being painted.
        const qreal ratio = painter.device()->devicePixelRatioF();
        painter.drawPixmap(4, 0, DrawTemplatePicture(m_kind, PictureSize, ratio));
    }

private:
    TemplatePicture m_kind;
};

} // namespace

TMixedTemplatesForm::TMixedTemplatesForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MixedTemplatesForm"));
    setWindowTitle(tr("Information"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(TextLabel(
        tr("You have tried to add a URL to both restrictive and liberal templates at the same "
           "time.  That would mean the site was blocked by default in some cases and allowed by "
           "default in others."),
        this));

    auto* kinds = new QGridLayout;
    kinds->setHorizontalSpacing(8);
    kinds->setVerticalSpacing(10);
    // Top alignment keeps each picture level with the first line of its wrapped text.
    kinds->addWidget(new Picture(TemplatePicture::Liberal, this), 0, 0, Qt::AlignTop);
    kinds->addWidget(TextLabel(tr("Liberal - By default all sites are allowed.  During blocked "
                                  "time periods only the listed sites are blocked."),
                               this),
                     0, 1);
    kinds->addWidget(new Picture(TemplatePicture::Restrictive, this), 1, 0, Qt::AlignTop);
    kinds->addWidget(TextLabel(tr("Restrictive - By default all sites are blocked.  During "
                                  "allowed time periods only the listed sites can be accessed."),
                               this),
                     1, 1);
    // The text column takes all spare width; the picture column keeps its fixed size.
    kinds->setColumnStretch(1, 1);
    layout->addLayout(kinds);

    layout->addWidget(
        TextLabel(tr("For clarity, please add URLs only to templates of the same type."), this));

    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // Wide enough that the texts wrap into a few even lines.
    setMinimumWidth(440);
    // The width is at least 440; the height is whatever the contents need at that width.
    resize(sizeHint().expandedTo(QSize(440, 0)));
}

} // namespace horalis
