#pragma once

#include <QPixmap>
#include <QWidget>

namespace horalis {

// The picture down the left of the wizard's welcome page: the product's
// mark over a week of allowed and blocked hours. Drawn at the screen's
// scale.
class TWizardSidePicture : public QWidget {
    Q_OBJECT
public:
    explicit TWizardSidePicture(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The product's mark in the header of each of the wizard's pages.
class TProductImageFrame : public QWidget {
    Q_OBJECT
public:
    explicit TProductImageFrame(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A red disc with a white cross, `size` device-independent pixels square.
QPixmap ErrorPicture(int size, qreal devicePixelRatio);

} // namespace horalis
