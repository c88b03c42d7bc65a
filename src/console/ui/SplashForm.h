#pragma once

#include <QWidget>

namespace horalis {

// The picture shown while the main window starts. Its creator shows it and
// processes events until Shown() is set; then it has been on the screen.
class TSplashForm : public QWidget {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* parent = nullptr);

    bool Shown() const { return m_shown; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_shown = false;
};

} // namespace horalis
