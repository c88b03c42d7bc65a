#pragma once

#include <QString>

class QWidget;

namespace horalis {

// The console's message boxes: captioned "Information" and "Error" (in the
// user's language), one OK button, modal to `parent` (or the application).
void ShowInformation(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);

} // namespace horalis
