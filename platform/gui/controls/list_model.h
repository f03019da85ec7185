// The items of a list box or a combo box's list: texts with their data, kept in order or
// sorted, the selection, the top item shown; searches as LB_FINDSTRING and
// LB_FINDSTRINGEXACT do them (without case, from after a start index, wrapping).
#pragma once

#include <string>
#include <vector>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::controls {

struct ListItem {
    std::u16string text;
    ULONG_PTR data = 0;
    bool selected = false; // multiple-selection lists
};

class ListModel {
public:
    // The index given to the new item, or -1 (LB_ERR) when `at` is beyond the end (-1: end).
    int Insert(int at, std::u16string text);
    int Add(std::u16string text, bool sorted);
    // The count left, or -1 for a bad index.
    int Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    bool Valid(int index) const { return index >= 0 && index < Count(); }
    const ListItem* At(int index) const { return Valid(index) ? &items_[index] : nullptr; }
    ListItem* At(int index) { return Valid(index) ? &items_[index] : nullptr; }
    // The first item after `after` (-1: from the start) whose text starts with / equals
    // `text`, wrapping around; -1 when none.
    int Find(int after, std::u16string_view text, bool exact) const;

    int selection = -1;
    int top = 0;

private:
    std::vector<ListItem> items_;
};

} // namespace platform::gui::controls
