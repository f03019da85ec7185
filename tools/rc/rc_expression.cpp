// Token cursor and expression evaluation (precedence climbing over the C operators).
#include "tools/rc/rc_expression.h"

#include "tools/rc/rc_symbols.h"

namespace rc {

// Appends an End token, so that the list is never empty and the cursor always has something to
// stand on. It takes the place of the last real token, which gives errors at the end of the file a
// position.
TokenStream::TokenStream(std::vector<Token> tokens) : tokens_(std::move(tokens)) {
    Token end;
    end.kind = Token::Kind::End;
    end.text = "end of file";
    if (!tokens_.empty())
        end.where = tokens_.back().where;
    tokens_.push_back(end);
}

// Looking past the end gives the End token, so callers may look ahead without checking how much is
// left.
const Token& TokenStream::Peek(std::size_t ahead) const {
    return tokens_[std::min(next_ + ahead, tokens_.size() - 1)];
}

// The cursor stops on the End token, so further calls keep returning it.
Token TokenStream::Next() {
    Token token = Peek();
    if (next_ < tokens_.size() - 1)
        ++next_;
    return token;
}

// Consumes the token only when it matches, so callers can try one alternative after another, as
// TakeEnd does.
bool TokenStream::TakePunct(const char* punct) {
    if (!Peek().IsPunct(punct))
        return false;
    Next();
    return true;
}

bool TokenStream::TakeWord(const char* word) {
    if (!Peek().IsWord(word))
        return false;
    Next();
    return true;
}

void TokenStream::ExpectPunct(const char* punct) {
    if (!TakePunct(punct))
        Fail(std::string("expected '") + punct + "' but found '" + Peek().text + "'");
}

void TokenStream::ExpectBegin() {
    if (!TakeWord("BEGIN") && !TakePunct("{"))
        Fail("expected BEGIN but found '" + Peek().text + "'");
}

bool TokenStream::TakeEnd() {
    return TakeWord("END") || TakePunct("}");
}

// Throws, so it does not return to the caller. The position is that of the token not yet consumed.
void TokenStream::Fail(const std::string& message) const {
    throw CompileError(Peek().where, message);
}

namespace {

// Higher levels bind tighter. Whatever is no binary operator gives -1, below any level Binary is
// called with, and so ends the expression there.
int Precedence(const Token& t) {
    if (t.kind != Token::Kind::Punct)
        return -1;
    static const struct {
        const char* op;
        int level;
    } kLevels[] = {{"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
                   {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
                   {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    for (const auto& l : kLevels)
        if (t.text == l.op)
            return l.level;
    return -1;
}

std::uint32_t Binary(TokenStream& in, int minLevel, bool conditional, int depth);

std::uint32_t Unary(TokenStream& in, bool conditional, int depth) {
    // Nested brackets and chained signs each recurse, so the limit keeps a long run of them from
    // exhausting the stack.
    if (depth > 200)
        in.Fail("expression nested too deeply");
    const Token t = in.Next();
    if (t.kind == Token::Kind::Number)
        return t.number;
    if (t.IsPunct("("))
        return [&] {
            // Starts again at level 1: inside brackets even the loosest operator is allowed,
            // whatever surrounds them.
            const std::uint32_t v = Binary(in, 1, conditional, depth + 1);
            in.ExpectPunct(")");
            return v;
        }();
    if (t.IsPunct("-"))
        return 0u - Unary(in, conditional, depth + 1);
    if (t.IsPunct("+"))
        return Unary(in, conditional, depth + 1);
    if (t.IsPunct("~") || t.IsWord("NOT"))
        return ~Unary(in, conditional, depth + 1);
    if (t.IsPunct("!"))
        return Unary(in, conditional, depth + 1) == 0;
    if (t.kind == Token::Kind::Identifier) {
        // In a conditional a name counts as 0, as in a C #if, and is not looked up among the
        // constants.
        if (conditional)
            return 0;
        if (auto value = BuiltinConstant(t.text))
            return *value;
        throw CompileError(t.where, "unknown name '" + t.text + "'");
    }
    throw CompileError(t.where, "expected a number but found '" + t.text + "'");
}

// Reads one operand, then takes operators for as long as they bind at least as tightly as
// `minLevel`. In 2 + 3 * 4 the right side of "+" is read from level 10 up and takes 3 * 4, giving
// 14. Asking for level + 1 on the right makes equal operators group to the left: 10 - 4 - 3 is 3.
std::uint32_t Binary(TokenStream& in, int minLevel, bool conditional, int depth) {
    std::uint32_t left = Unary(in, conditional, depth);
    for (;;) {
        const Token op = in.Peek();
        const int level = Precedence(op);
        if (level < minLevel)
            return left;
        in.Next();
        // "| NOT x" takes x's bits away.
        const bool clear = op.IsPunct("|") && in.Peek().IsWord("NOT");
        // The NOT is consumed here so that the operand arrives uninverted: 7 | NOT 2 gives 5. Left
        // to Unary it would become ~2, and the "|" would set bits instead.
        if (clear)
            in.Next();
        // Both sides are always evaluated, even for "&&" and "||", so 0 && 1 / 0 still reports a
        // division by zero.
        const std::uint32_t right = Binary(in, level + 1, conditional, depth + 1);
        // Values are unsigned and wrap at 32 bits, but the four ordering comparisons are signed,
        // so that -1 < 0 holds. Shifts by 32 or more give 0 explicitly, since C++ leaves them
        // undefined.
        const std::string& o = op.text;
        if (clear)
            left &= ~right;
        else if (o == "||")
            left = left || right;
        else if (o == "&&")
            left = left && right;
        else if (o == "|")
            left |= right;
        else if (o == "^")
            left ^= right;
        else if (o == "&")
            left &= right;
        else if (o == "==")
            left = left == right;
        else if (o == "!=")
            left = left != right;
        else if (o == "<")
            left = static_cast<std::int32_t>(left) < static_cast<std::int32_t>(right);
        else if (o == ">")
            left = static_cast<std::int32_t>(left) > static_cast<std::int32_t>(right);
        else if (o == "<=")
            left = static_cast<std::int32_t>(left) <= static_cast<std::int32_t>(right);
        else if (o == ">=")
            left = static_cast<std::int32_t>(left) >= static_cast<std::int32_t>(right);
        else if (o == "<<")
            left = right >= 32 ? 0 : left << right;
        else if (o == ">>")
            left = right >= 32 ? 0 : left >> right;
        else if (o == "+")
            left += right;
        else if (o == "-")
            left -= right;
        else if (o == "*")
            left *= right;
        else {
            // Division is unsigned: -4 / 2 is 0xFFFFFFFC / 2, or 0x7FFFFFFE.
            if (right == 0)
                throw CompileError(op.where, "division by zero");
            left = o == "/" ? left / right : left % right;
        }
    }
}

} // namespace

// Looks at one token and consumes nothing. Any identifier counts, known or not, so evaluating may
// still fail after this returns true.
bool StartsExpression(const TokenStream& in) {
    const Token& t = in.Peek();
    return t.kind == Token::Kind::Number || t.kind == Token::Kind::Identifier || t.IsPunct("(") ||
           t.IsPunct("-") || t.IsPunct("~") || t.IsPunct("+") || t.IsPunct("!");
}

std::uint32_t Expression(TokenStream& in, bool conditional) {
    return Binary(in, 1, conditional, 0);
}

// Applies the terms to `base` from left to right, so a later term can undo an earlier one. With a
// base of 0x50010000, "NOT 0x10000 | 1" gives 0x50000001. Terms are read from level 4 up, which
// leaves each "|" to this loop.
std::uint32_t StyleExpression(TokenStream& in, std::uint32_t base) {
    std::uint32_t style = base;
    do {
        const bool clear = in.TakeWord("NOT");
        // Each term binds tighter than "|".
        const std::uint32_t term = Binary(in, 4, false, 0);
        style = clear ? style & ~term : style | term;
    } while (in.TakePunct("|"));
    return style;
}

} // namespace rc
