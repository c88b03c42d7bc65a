#pragma once

#include <QString>
#include <QStringList>

namespace horalis {

// The search panels' rule. `names` are the grid's first-column texts in the
// order shown. The search starts at the first row (the last, backwards) when
// `restart` is set or nothing is selected (`selected` -1), else at the row
// after (before) the first selected one, and goes to the end without
// wrapping. A row matches when the search text is the beginning of its
// name (a name shorter than the text never matches), so an empty text
// matches the start row. The matching row, or -1.
int FindInGrid(const QStringList& names, const QString& text, int selected, bool restart,
               bool forward, bool matchCase);

} // namespace horalis
