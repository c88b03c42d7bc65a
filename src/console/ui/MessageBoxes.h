#pragma once

#include <QString>

class QWidget;

namespace horalis {

// The console's message boxes: captioned "Information", "Error" and
// "Warning" (in the user's language), one OK button, modal to `parent` (or
// the application).
void ShowInformation(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);
void ShowWarning(QWidget* parent, const QString& text);

// A question captioned "Confirm" with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text);

} // namespace horalis
