#pragma once

#include <QString>

class QWidget;

namespace horalis {

// Asks for a text that may run over several lines: laid out like the one-line
// input query of the platform, with a word-wrapped prompt above a
// word-wrapped memo holding `value`, all selected, and "OK" (default) and
// "Cancel". True, with `value` replaced by the memo's text, when OK is
// pressed; `value` stays as it was otherwise.
bool InputMemoQuery(const QString& caption, const QString& prompt, QString& value,
                    QWidget* parent = nullptr);

} // namespace horalis
