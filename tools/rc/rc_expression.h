// A cursor over the script's tokens, and the integer expressions of scripts and #if lines:
// numbers, names (the built-in constants, or 0 in #if), unary - ~ ! NOT, and the C binary
// operators. "a | NOT b" clears b's bits from a, as style expressions use it.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/rc/rc_token.h"

namespace rc {

class TokenStream {
public:
    explicit TokenStream(std::vector<Token> tokens);

    const Token& Peek(std::size_t ahead = 0) const;
    Token Next();
    bool AtEnd() const { return Peek().kind == Token::Kind::End; }
    // Takes the punctuation or keyword when it is next.
    bool TakePunct(const char* punct);
    bool TakeWord(const char* word);
    void ExpectPunct(const char* punct);
    // BEGIN or "{" / END or "}".
    void ExpectBegin();
    bool TakeEnd();
    [[noreturn]] void Fail(const std::string& message) const;

private:
    std::vector<Token> tokens_;
    std::size_t next_ = 0;
};

// Whether the next tokens start an expression.
bool StartsExpression(const TokenStream& in);
// Evaluates an expression. In #if mode unknown names are 0; otherwise they are looked up
// among the built-in constants and an unknown one is an error.
std::uint32_t Expression(TokenStream& in, bool conditional = false);
// A style: terms joined by "|", each adding its bits to `base` or, after NOT, taking them
// away ("NOT WS_TABSTOP | WS_BORDER" on a control's default styles).
std::uint32_t StyleExpression(TokenStream& in, std::uint32_t base);

} // namespace rc
