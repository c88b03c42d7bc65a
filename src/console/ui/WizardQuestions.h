#pragma once

#include <QString>

class QWidget;

namespace horalis {

// A question captioned "Confirm" with Yes and No (No is the default, so an
// Enter pressed by mistake changes nothing); true for Yes.
bool AskConfirm(QWidget* parent, const QString& text);

} // namespace horalis
