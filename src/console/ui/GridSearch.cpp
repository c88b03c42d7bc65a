#include "console/ui/GridSearch.h"

#include <algorithm>

namespace horalis {

int FindInGrid(const QStringList& names, const QString& text, int selected, bool restart,
               bool forward, bool matchCase)
{
    const int count = static_cast<int>(names.size());
    const int step = forward ? 1 : -1;
    int row = forward ? 0 : count - 1;
    if (!restart && selected >= 0)
        row = selected + step;
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (; row >= 0 && row < count; row += step) {
        const QString& name = names[row];
        const int length = static_cast<int>(std::min(name.size(), text.size()));
        if (QStringView(name).left(length).compare(QStringView(text).left(length), sensitivity) == 0)
            return row;
    }
    return -1;
}

} // namespace horalis
