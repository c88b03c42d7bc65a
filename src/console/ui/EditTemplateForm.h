#pragma once

#include <QDialog>
#include <QStringList>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace horalis {

class TTimeGrid;
class TTimeTemplate;

// Edits one template the caller owns: name, description, type, site list and
// the weekly grid. OK writes the edits into the template and closes with
// Accepted; Cancel leaves the template as it was.
class TEditTemplateForm : public QDialog {
    Q_OBJECT
public:
    // The site list as the editor reads it: one pattern per line; blank
    // lines are left out (an empty pattern would match every address).
    // `problem` is empty when every pattern can be used, else the message
    // that names the first bad line (counted as the user sees them).
    struct SiteList {
        QStringList sites;
        QString problem;
    };
    static SiteList ReadSites(const QString& text);

    explicit TEditTemplateForm(QWidget* parent = nullptr);

    // Shows `item` (not owned; null for none). Nothing when it is already
    // the one shown. Windows of another segment length are shown in the
    // grid's 30-minute segments, a half hour allowed only where it was
    // allowed whole; the template itself changes only on OK.
    void SetTemplate(TTimeTemplate* item);
    TTimeTemplate* Template() const { return m_template; }

    // After OK the caller reads the name and description typed here.
    QLineEdit* Edit1() const { return m_edit1; }
    QLineEdit* Edit2() const { return m_edit2; }
    QRadioButton* LiberalRB() const { return m_liberalRB; }
    QRadioButton* RestrictiveRB() const { return m_restrictiveRB; }
    QPlainTextEdit* URLS() const { return m_urls; }
    TTimeGrid* TimeGrid1() const { return m_timeGrid1; }
    QGroupBox* GroupBox1() const { return m_groupBox1; }
    QLabel* Label3() const { return m_label3; }
    QLabel* Label4() const { return m_label4; }
    QLabel* Label5() const { return m_label5; }

private:
    QWidget* BuildIdentity();
    QWidget* BuildTypeGroup();
    QWidget* BuildWebsitesGroup();
    void SetUpGrid();

    void SetRestrictive(bool restrictive);
    void LiberalRBClick();
    void RestrictiveRBClick();
    void SetAllTimePeriods(bool allowed);
    void Button1Click();
    void Button2Click();

    TTimeTemplate* m_template = nullptr;
    QLineEdit* m_edit1 = nullptr;
    QLineEdit* m_edit2 = nullptr;
    QRadioButton* m_liberalRB = nullptr;
    QRadioButton* m_restrictiveRB = nullptr;
    QPlainTextEdit* m_urls = nullptr;
    TTimeGrid* m_timeGrid1 = nullptr;
    QGroupBox* m_groupBox1 = nullptr;
    QLabel* m_label3 = nullptr;
    QLabel* m_label4 = nullptr;
    QLabel* m_label5 = nullptr;
};

} // namespace horalis
