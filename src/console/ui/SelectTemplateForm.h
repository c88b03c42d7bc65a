#pragma once

#include <QDialog>

#include <cstdint>

class QPushButton;

namespace horalis {

class TTemplateList;
class TTemplates;

// Picks one template, or none, from a template store it does not own.
class TSelectTemplateForm : public QDialog {
    Q_OBJECT
public:
    explicit TSelectTemplateForm(QWidget* parent = nullptr);

    // Keeps `store` (it must outlive the dialog) and lists its templates
    // below the "None" row; null lists the "None" row alone.
    void SetTemplates(const TTemplates* store);
    // Selects, focuses and scrolls to the row with that ID; nothing when no
    // row has it.
    void SelectByID(std::int32_t id);
    // After OK: the chosen row's ID, -1 for "None" (and before OK).
    std::int32_t SelectedID() const { return m_selectedID; }

    TTemplateList* List() const { return m_list; }

private:
    void Fill();
    void UpdateOKAction();
    void OKAction();
    void Button2Click();

    const TTemplates* m_store = nullptr;
    std::int32_t m_selectedID = -1;
    TTemplateList* m_list = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace horalis
