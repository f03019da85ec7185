// A row of a statistics form: a counter's name, description and display format with a pointer
// to the counter's field in the frame's snapshot copy. The row reads the field each time it is
// drawn: Text gives the value as a new string, Colour the colour of the value column (error
// counters that are not zero stand out). The snapshot's records are packed, so fields are read
// by copying their bytes, never through a typed pointer.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "lib/wn/wn_string.h"
#include "platform/gui/gdi/windef.h"
#include "platform/win32/windows.h"

class ListItem {
public:
    // Flags of a row.
    static constexpr LONG kErrorCounter = 0;
    static constexpr LONG kInformation = 1;
    static constexpr LONG kSeparator = 3;
    // The highlight of counter rows: red 250, green 0, blue 50.
    static constexpr COLORREF kHighlight = RGB(250, 0, 50);
    // A value text has fewer characters than this.
    static constexpr size_t kTextChars = 128;

    ListItem(const WCHAR* name, const WCHAR* description, const WCHAR* format, LONG flag,
             COLORREF highlight);
    virtual ~ListItem() = default;
    ListItem(const ListItem&) = delete;
    ListItem& operator=(const ListItem&) = delete;

    virtual std::u16string Text() const = 0;
    virtual COLORREF Colour() const { return normal_; }

    const std::u16string& Name() const { return name_; }
    const std::u16string& Description() const { return description_; }
    LONG Flag() const { return flag_; }

protected:
    // The row's format with the arguments (cut at kTextChars - 1 characters; empty for a
    // format the formatter refuses).
    template <class... Args>
    std::u16string Format(Args... args) const {
        WCHAR text[kTextChars];
        if (WnFormatString(text, kTextChars, format_.c_str(), args...) == ERROR_INVALID_PARAMETER)
            return u"";
        return text;
    }
    // The field's value, copied from wherever it lies.
    template <class T>
    static T Read(const void* field) {
        T value;
        std::memcpy(&value, field, sizeof value);
        return value;
    }
    // The highlight colour for an error counter that is not zero, else the normal colour.
    COLORREF Highlighted(bool nonZero) const {
        return flag_ == kErrorCounter && nonZero ? highlight_ : normal_;
    }

private:
    std::u16string name_;
    std::u16string description_;
    LONG flag_;
    COLORREF normal_ = 0;
    std::u16string format_;
    COLORREF highlight_;
};

// A counter of type T at a field: highlighted by the row's rule while it is not zero.
template <class T>
class ListItemValueT : public ListItem {
public:
    ListItemValueT(const WCHAR* name, const WCHAR* description, const WCHAR* format, LONG flag,
                   COLORREF highlight, const void* value)
        : ListItem(name, description, format, flag, highlight), value_(value) {}

    COLORREF Colour() const override { return Highlighted(Value() != 0); }

protected:
    T Value() const { return Read<T>(value_); }

private:
    const void* value_;
};

// A 32-bit unsigned or signed counter, or a one-byte one (widened); with `NotAvailable` a
// negative value reads "n/a" (a measurement that was not taken).
template <class T, bool NotAvailable = false>
class ListItemIntT : public ListItemValueT<T> {
public:
    using ListItemValueT<T>::ListItemValueT;

    std::u16string Text() const override {
        const T value = this->Value();
        if constexpr (NotAvailable)
            if (value < 0)
                return u"n/a";
        if constexpr (std::is_signed_v<T>)
            return this->Format(static_cast<LONG>(value));
        else
            return this->Format(static_cast<ULONG>(value));
    }
};

// A share in hundredths: "12.34%" from 1234; signed values carry their sign in front of the
// magnitudes of the whole and the hundredths ("-0.50 ppm" from -50).
template <class T>
class ListItemPercentageT : public ListItemValueT<T> {
public:
    using ListItemValueT<T>::ListItemValueT;

    std::u16string Text() const override {
        const T value = this->Value();
        if constexpr (std::is_signed_v<T>) {
            const LONG whole = value / 100; // both truncate toward zero
            const LONG part = value % 100;
            return this->Format(value < 0 ? u"-" : u"", whole < 0 ? -whole : whole,
                                part < 0 ? -part : part);
        } else {
            return this->Format(u"", static_cast<ULONG>(value / 100),
                                static_cast<ULONG>(value % 100));
        }
    }
};

// A version from three one-byte fields: "1.35.16".
class ListItemVersionStrT : public ListItem {
public:
    ListItemVersionStrT(const WCHAR* name, const WCHAR* description, const WCHAR* format, LONG flag,
                        const void* major, const void* minor, const void* build)
        : ListItem(name, description, format, flag, 0), major_(major), minor_(minor),
          build_(build) {}

    std::u16string Text() const override;

private:
    const void* major_;
    const void* minor_;
    const void* build_;
};

// A flag as "true" or "false".
class ListItemBoolT : public ListItem {
public:
    ListItemBoolT(const WCHAR* name, const WCHAR* description, const WCHAR* format, LONG flag,
                  const void* value)
        : ListItem(name, description, format, flag, 0), value_(value) {}

    std::u16string Text() const override;

private:
    const void* value_;
};

// A string field of `chars` units, read no further than the field (a field without a
// terminator shows all its characters).
class ListItemWStr : public ListItem {
public:
    ListItemWStr(const WCHAR* name, const WCHAR* description, const WCHAR* format, LONG flag,
                 const void* field, size_t chars)
        : ListItem(name, description, format, flag, 0), field_(field), chars_(chars) {}

    std::u16string Text() const override;

private:
    const void* field_;
    size_t chars_;
};

// A row without a value: separators.
class ListItemEmpty : public ListItem {
public:
    ListItemEmpty(const WCHAR* name, const WCHAR* description, const WCHAR* format, LONG flag)
        : ListItem(name, description, format, flag, 0) {}

    // The separator row between groups of counters.
    static std::unique_ptr<ListItemEmpty> NewSeparator();

    std::u16string Text() const override { return u""; }
};
