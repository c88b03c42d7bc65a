#pragma once

#include <QDialog>

namespace horalis {

// "Checking for Network connectivity...": shown (not modally) while the
// setup wizard looks up the directory's root. Shown() turns true once the
// window has really been put on the screen, so the owner can pump events
// until then before it starts its blocking work.
class TNetCheckProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TNetCheckProgressForm(QWidget* parent = nullptr);

    bool Shown() const { return m_shown; }

protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    bool m_shown = false;
};

} // namespace horalis
