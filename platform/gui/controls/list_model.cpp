/*
 * Keeps the items in order and corrects `selection` and `top` as items come and go, so that the
 * selection stays on the same item.
 */
#include "platform/gui/controls/list_model.h"

#include "platform/base/wide_string.h"

namespace platform::gui::controls {

int ListModel::Insert(int at, std::u16string text) {
    if (at == -1)
        at = Count();
    if (at < 0 || at > Count())
        return -1;
    items_.insert(items_.begin() + at, ListItem{std::move(text)});
    // With item 2 selected, inserting at 2 moves it to 3; -1 is below any `at` and stays.
    if (selection >= at)
        ++selection;
    return at;
}

int ListModel::Add(std::u16string text, bool sorted) {
    if (!sorted)
        return Insert(-1, std::move(text));
    int at = 0;
    // Passing equal texts puts a new duplicate after the existing ones.
    while (at < Count() && base::CompareNoCase(items_[at].text, text) <= 0)
        ++at;
    return Insert(at, std::move(text));
}

int ListModel::Delete(int index) {
    if (!Valid(index))
        return -1;
    items_.erase(items_.begin() + index);
    if (selection == index)
        selection = -1;
    else if (selection > index)
        --selection;
    // Keeps `top` on an existing item, or 0 when empty.
    if (top >= Count())
        top = Count() > 0 ? Count() - 1 : 0;
    return Count();
}

void ListModel::Clear() {
    items_.clear();
    selection = -1;
    top = 0;
}

int ListModel::Find(int after, std::u16string_view text, bool exact) const {
    const int count = Count();
    if (count == 0)
        return -1;
    const int start = after < -1 || after >= count ? -1 : after;
    for (int step = 1; step <= count; ++step) {
        // The starting item comes last: with 5 items after 3, the order is 4, 0, 1, 2, 3.
        const int i = (start + step) % count;
        const std::u16string_view item = items_[i].text;
        if (exact ? base::EqualNoCase(item, text)
                  : (item.size() >= text.size() &&
                     base::EqualNoCase(item.substr(0, text.size()), text)))
            return i;
    }
    return -1;
}

} // namespace platform::gui::controls
