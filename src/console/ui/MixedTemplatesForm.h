#pragma once

#include <QDialog>

namespace horalis {

// Says why a site cannot be added to liberal and restrictive templates at
// once, with the meaning of each kind beside its picture.
class TMixedTemplatesForm : public QDialog {
    Q_OBJECT
public:
    explicit TMixedTemplatesForm(QWidget* parent = nullptr);
};

} // namespace horalis
