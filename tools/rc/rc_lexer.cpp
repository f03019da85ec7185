// The script's tokens: identifiers, numbers (decimal, 0x hexadecimal, 0o octal, with U and
// L suffixes), strings ("..." and L"...", with C escapes and "" for a quote) and
// punctuation.
#include "tools/rc/rc_lexer.h"

#include <cctype>

#include "platform/base/wide_string.h"

namespace rc {

bool Token::IsWord(const char* word) const {
    if (kind != Kind::Identifier)
        return false;
    std::size_t i = 0;
    for (; word[i] != 0; ++i)
        if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) !=
                                    static_cast<unsigned char>(word[i]))
            return false;
    return i == text.size();
}

std::string StripComments(const std::string& text) {
    std::string out = text;
    enum { Code, Line, Block, Quoted } state = Code;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : 0;
        switch (state) {
        case Code:
            if (c == '"') {
                state = Quoted;
            } else if (c == '/' && next == '/') {
                state = Line;
                out[i] = ' ';
            } else if (c == '/' && next == '*') {
                state = Block;
                out[i] = out[i + 1] = ' ';
                ++i;
            }
            break;
        case Line:
            if (c == '\n')
                state = Code;
            else
                out[i] = ' ';
            break;
        case Block:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case Quoted:
            // A line end also ends a string, so that an unterminated one is reported on its
            // own line rather than swallowing the rest of the file.
            if (c == '"' || c == '\n')
                state = Code;
            else if (c == '\\' && next != '\n' && next != 0)
                ++i;
            break;
        }
    }
    return out;
}

namespace {

bool IdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IdentPart(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Decodes a string starting at the opening quote; `i` ends after the closing quote. Plain
// text is UTF-8; \x and octal escapes give code units as they stand.
std::u16string ReadString(const std::string& line, std::size_t& i, const Location& where) {
    std::u16string text;
    std::string run; // UTF-8 not yet converted
    auto unit = [&](unsigned value) {
        text += platform::base::FromUtf8(run);
        run.clear();
        text.push_back(static_cast<char16_t>(value));
    };
    ++i;
    for (;;) {
        if (i >= line.size())
            throw CompileError(where, "unterminated string");
        const char c = line[i++];
        if (c == '"') {
            if (i < line.size() && line[i] == '"') {
                run.push_back('"');
                ++i;
                continue;
            }
            break;
        }
        if (c != '\\') {
            run.push_back(c);
            continue;
        }
        if (i >= line.size())
            throw CompileError(where, "unterminated string");
        const char e = line[i++];
        switch (e) {
        case 'n':
            run.push_back('\n');
            break;
        case 't':
            run.push_back('\t');
            break;
        case 'r':
            run.push_back('\r');
            break;
        case 'a':
            run.push_back('\b');
            break;
        case '\\':
            run.push_back('\\');
            break;
        case '"':
            run.push_back('"');
            break;
        case '\'':
            run.push_back('\'');
            break;
        case 'x':
        case 'X': {
            unsigned value = 0;
            int digits = 0;
            while (i < line.size() && digits < 4 &&
                   platform::base::HexDigitValue(static_cast<unsigned char>(line[i])) >= 0) {
                value = value * 16 + static_cast<unsigned>(platform::base::HexDigitValue(
                                         static_cast<unsigned char>(line[i])));
                ++i;
                ++digits;
            }
            if (digits == 0)
                throw CompileError(where, "\\x without hexadecimal digits");
            unit(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                for (int n = 0; n < 2 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++n)
                    value = value * 8 + static_cast<unsigned>(line[i++] - '0');
                unit(value);
            } else {
                run.push_back('\\');
                run.push_back(e);
            }
        }
    }
    text += platform::base::FromUtf8(run);
    return text;
}

Token ReadNumber(const std::string& line, std::size_t& i, const Location& where) {
    Token token;
    token.kind = Token::Kind::Number;
    token.where = where;
    const std::size_t start = i;
    unsigned base = 10;
    if (line[i] == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (line[i] == '0' && i + 1 < line.size() &&
               (line[i + 1] == 'o' || line[i + 1] == 'O')) {
        base = 8;
        i += 2;
    }
    std::uint64_t value = 0;
    int digits = 0;
    while (i < line.size()) {
        const int d = platform::base::HexDigitValue(static_cast<unsigned char>(line[i]));
        if (d < 0 || static_cast<unsigned>(d) >= base)
            break;
        value = (value * base + static_cast<unsigned>(d)) & 0xFFFFFFFFull;
        ++i;
        ++digits;
    }
    if (digits == 0)
        throw CompileError(where, "malformed number '" + line.substr(start, i - start) + "'");
    while (i < line.size() &&
           (line[i] == 'L' || line[i] == 'l' || line[i] == 'U' || line[i] == 'u')) {
        if (line[i] == 'L' || line[i] == 'l')
            token.longNumber = true;
        ++i;
    }
    if (i < line.size() && IdentPart(line[i]))
        throw CompileError(where, "malformed number '" + line.substr(start, i + 1 - start) + "'");
    token.number = static_cast<std::uint32_t>(value);
    token.text = line.substr(start, i - start);
    return token;
}

} // namespace

std::vector<Token> Tokenize(const std::string& line, const Location& where) {
    static const char* const kTwoChar[] = {"||", "&&", "==", "!=", "<=", ">=", "<<", ">>"};
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if ((c == 'L' || c == 'l') && i + 1 < line.size() && line[i + 1] == '"') {
            ++i;
            Token token{Token::Kind::String, {}, ReadString(line, i, where), true};
            token.where = where;
            tokens.push_back(std::move(token));
            continue;
        }
        if (c == '"') {
            Token token{Token::Kind::String, {}, ReadString(line, i, where), false};
            token.where = where;
            tokens.push_back(std::move(token));
            continue;
        }
        if (IdentStart(c)) {
            const std::size_t start = i;
            while (i < line.size() && IdentPart(line[i]))
                ++i;
            Token token{Token::Kind::Identifier, line.substr(start, i - start)};
            token.where = where;
            tokens.push_back(std::move(token));
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            tokens.push_back(ReadNumber(line, i, where));
            continue;
        }
        std::string punct(1, c);
        for (const char* two : kTwoChar)
            if (line.compare(i, 2, two) == 0)
                punct = two;
        if (punct.size() == 1 && std::string(",|&+-~()!*/%^<>{}#=").find(c) == std::string::npos)
            throw CompileError(where, std::string("unexpected character '") + c + "'");
        i += punct.size();
        Token token{Token::Kind::Punct, punct};
        token.where = where;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace rc
