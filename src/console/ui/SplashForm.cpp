#include "console/ui/SplashForm.h"

#include "console/ui/ProductPictures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace horalis {

namespace {

// Posted to itself once shown: by the time it arrives, what showing the
// window queued (its first paint among it) has been handled.
const QEvent::Type ShownEvent = static_cast<QEvent::Type>(QEvent::User + 100);

} // namespace

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("SplashForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(SplashPictureSize());
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        QRect area(QPoint(), size());
        area.moveCenter(screen->availableGeometry().center());
        move(area.topLeft());
    }
}

void TSplashForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QCoreApplication::postEvent(this, new QEvent(ShownEvent));
}

bool TSplashForm::event(QEvent* event) {
    if (event->type() != ShownEvent)
        return QWidget::event(event);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_shown = true;
    return true;
}

void TSplashForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintSplashPicture(painter, QRectF(rect()));
}

} // namespace horalis
