#include "diag/list_item.h"

#include "diag/spy_snapshot.h"
#include "lib/wn/wn_string.h"

ListItem::ListItem(const WCHAR* name, const WCHAR* description, const WCHAR* format, LONG flag,
                   COLORREF highlight)
    : name_(name != nullptr ? name : u""), description_(description != nullptr ? description : u""),
      flag_(flag), format_(format != nullptr ? format : u""), highlight_(highlight) {}

std::u16string ListItemVersionStrT::Text() const {
    return Format(static_cast<ULONG>(Read<UCHAR>(major_)), static_cast<ULONG>(Read<UCHAR>(minor_)),
                  static_cast<ULONG>(Read<UCHAR>(build_)));
}

std::u16string ListItemBoolT::Text() const {
    return Format(Read<ULONG>(value_) != 0 ? u"true" : u"false");
}

std::u16string ListItemWStr::Text() const {
    // The field is copied with a terminator of its own before it is formatted.
    WCHAR bounded[kTextChars];
    const size_t n = StatStringCopy(bounded, kTextChars, field_, chars_);
    bounded[n] = 0;
    return Format(static_cast<const WCHAR*>(bounded));
}

std::unique_ptr<ListItemEmpty> ListItemEmpty::NewSeparator() {
    return std::make_unique<ListItemEmpty>(u"", u"Please select a counter to show its description.",
                                           u"", kSeparator);
}
