#include "console/ui/GridSearch.h"

namespace horalis {

int FindInGrid(const QStringList& names, const QString& text, int selected, bool restart,
               bool forward, bool matchCase) {
    const int count = static_cast<int>(names.size());
    const int step = forward ? 1 : -1;
    int row = forward ? 0 : count - 1;
    if (!restart && selected >= 0)
        row = selected + step;
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (; row >= 0 && row < count; row += step) {
        // What was typed is the beginning of the name; a name that is only
        // the beginning of the text is another name.
        if (names[row].startsWith(text, sensitivity))
            return row;
    }
    return -1;
}

} // namespace horalis
