/*
 * A small tool window with a busy bar and a fixed message, shown without modality. showEvent posts
 * a private event to the window itself. When that event is handled, pending events are processed
 * and m_shown turns true, which the owner polls before starting its blocking work.
 */
#include "console/ui/NetCheckProgressForm.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace horalis {

namespace {
// Posted from showEvent: by the time it arrives the window has been exposed.
const QEvent::Type ShownEvent = static_cast<QEvent::Type>(QEvent::User + 95);
} // namespace

TNetCheckProgressForm::TNetCheckProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("NetCheckProgressForm"));
    setWindowTitle(tr("Information"));
    auto* label = new QLabel(tr("Checking for Network connectivity..."), this);
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("pb"));
    // A range of 0 to 0 makes the bar a busy indicator with no progress value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(bar);
    // The window keeps the size its contents ask for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TNetCheckProgressForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The flag is not set here because the window is not yet painted. The posted event is only
    // handled once the event loop runs again.
    QCoreApplication::postEvent(this, new QEvent(ShownEvent));
}

void TNetCheckProgressForm::customEvent(QEvent* event)
{
    // Other custom events go to the base class unchanged.
    if (event->type() != ShownEvent)
        return QDialog::customEvent(event);
    // Pending paint events are processed first, so the window has its contents drawn when m_shown
    // becomes true.
    QApplication::processEvents();
    m_shown = true;
}

} // namespace horalis
