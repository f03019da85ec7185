// Tokens of a resource script, where they came from, and the error that stops compiling.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rc {

struct Location {
    std::string file;
    int line = 0;
};

struct Token {
    enum class Kind { Identifier, Number, String, Punct, End };
    Kind kind = Kind::End;
    std::string text;     // identifiers and punctuation as written
    std::u16string value; // strings, escapes decoded
    bool wide = false;    // L"..."
    std::uint32_t number = 0;
    bool longNumber = false; // a number with an L suffix
    Location where;

    bool Is(Kind k, const char* t) const { return kind == k && text == t; }
    bool IsPunct(const char* t) const { return Is(Kind::Punct, t); }
    // Keywords are matched without case, as the script language does.
    bool IsWord(const char* word) const;
};

// A fault in a script: compiling stops with "<file>(<line>): error: <message>".
class CompileError : public std::runtime_error {
public:
    CompileError(const Location& where, const std::string& message)
        : std::runtime_error(where.file + "(" + std::to_string(where.line) +
                             "): error: " + message) {}
};

} // namespace rc
