// Lines, directives and macro expansion.
#include "tools/rc/rc_preprocessor.h"

#include <algorithm>
#include <cctype>

#include "tools/rc/rc_expression.h"
#include "tools/rc/rc_lexer.h"

namespace rc {

namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr int kMaxExpansionDepth = 32;
// Scripts are small; a macro that multiplies beyond this is a fault.
constexpr std::size_t kMaxTokens = 1 << 18;

// Headers of the system that scripts include and whose names the compiler knows.
bool IsSystemHeader(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kNames[] = {"windows.h",  "winres.h",   "winresrc.h", "afxres.h",
                                         "commctrl.h", "richedit.h", "winver.h",   "verrsrc.h",
                                         "atlres.h",   "dlgs.h",     "winuser.h",  "ntverp.h"};
    for (const char* known : kNames)
        if (name == known)
            return true;
    return false;
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Trim(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

} // namespace

std::string Preprocessor::Resolve(const std::string& name, const std::string& from) const {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::vector<std::string> candidates;
    if (!relative.empty() && relative[0] == '/')
        candidates.push_back(relative);
    else {
        candidates.push_back(Folder(from) + relative);
        for (const auto& dir : includeDirs_)
            candidates.push_back(dir + "/" + relative);
    }
    std::string bytes;
    for (const auto& candidate : candidates)
        if (reader_(candidate, bytes))
            return candidate;
    return {};
}

std::vector<Token> Preprocessor::Run(const std::string& path) {
    tokens_.clear();
    conditions_.clear();
    ProcessFile(path, 0, Location{path, 0});
    if (!conditions_.empty())
        throw CompileError(Location{path, 0}, "#if without #endif");
    return std::move(tokens_);
}

void Preprocessor::ProcessFile(const std::string& path, int depth, const Location& from) {
    if (depth > kMaxIncludeDepth)
        throw CompileError(from, "includes nested too deeply");
    std::string bytes;
    if (!reader_(path, bytes))
        throw CompileError(from, "cannot open '" + path + "'");
    // A UTF-8 byte order mark is not part of the text.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    if (bytes.find('\0') != std::string::npos)
        throw CompileError(Location{path, 1}, "not a text file (UTF-8 expected)");
    const std::string text = StripComments(bytes);
    const std::size_t conditionDepth = conditions_.size();
    std::size_t pos = 0;
    int line = 0;
    while (pos < text.size()) {
        // One logical line: physical lines joined where they end with a backslash.
        std::string logical;
        const int first = line + 1;
        for (;;) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            std::string physical = text.substr(pos, end - pos);
            if (!physical.empty() && physical.back() == '\r')
                physical.pop_back();
            pos = end + 1;
            ++line;
            if (!physical.empty() && physical.back() == '\\' && pos < text.size()) {
                physical.pop_back();
                logical += physical;
                continue;
            }
            logical += physical;
            break;
        }
        const Location where{path, first};
        const std::string trimmed = Trim(logical);
        if (!trimmed.empty() && trimmed[0] == '#') {
            Directive(Trim(trimmed.substr(1)), where, depth);
            continue;
        }
        if (!Active() || trimmed.empty())
            continue;
        std::set<std::string> expanding;
        Expand(Tokenize(logical, where), tokens_, 0, expanding);
    }
    if (conditions_.size() != conditionDepth)
        throw CompileError(Location{path, line}, "#if without #endif in this file");
}

void Preprocessor::Directive(const std::string& text, const Location& where, int depth) {
    std::size_t nameEnd = 0;
    while (nameEnd < text.size() && std::isalpha(static_cast<unsigned char>(text[nameEnd])))
        ++nameEnd;
    const std::string name = text.substr(0, nameEnd);
    const std::string rest = Trim(text.substr(nameEnd));
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        const bool outer = Active();
        bool value = false;
        if (outer) {
            if (name == "if")
                value = Evaluate(rest, where);
            else {
                const bool defined = macros_.count(rest) != 0 || functionMacros_.count(rest) != 0;
                value = name == "ifdef" ? defined : !defined;
            }
        }
        conditions_.push_back(Condition{outer && value, outer && value, outer});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (conditions_.empty())
            throw CompileError(where, "#" + name + " without #if");
        Condition& c = conditions_.back();
        if (name == "endif") {
            conditions_.pop_back();
        } else if (name == "else") {
            c.active = c.outerActive && !c.taken;
            c.taken = true;
        } else {
            c.active = c.outerActive && !c.taken && Evaluate(rest, where);
            c.taken = c.taken || c.active;
        }
        return;
    }
    if (!Active())
        return;
    if (name == "define") {
        Define(rest, where);
    } else if (name == "undef") {
        macros_.erase(rest);
        functionMacros_.erase(rest);
    } else if (name == "include") {
        if (rest.size() >= 2 && rest.front() == '<' && rest.back() == '>')
            return;
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
            throw CompileError(where, "#include expects \"file\" or <file>");
        const std::string file = rest.substr(1, rest.size() - 2);
        if (IsSystemHeader(file.substr(file.find_last_of("/\\") + 1)))
            return;
        const std::string path = Resolve(file, where.file);
        if (path.empty())
            throw CompileError(where, "cannot open include file '" + file + "'");
        ProcessFile(path, depth + 1, where);
    } else if (name == "pragma" || name == "line") {
        // code_page and the like: the compiler reads UTF-8.
    } else if (name == "error") {
        throw CompileError(where, "#error " + rest);
    } else {
        throw CompileError(where, "unknown directive #" + name);
    }
}

void Preprocessor::Define(const std::string& rest, const Location& where) {
    std::size_t end = 0;
    while (end < rest.size() &&
           (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_'))
        ++end;
    const std::string name = rest.substr(0, end);
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        throw CompileError(where, "#define without a name");
    if (end < rest.size() && rest[end] == '(') {
        functionMacros_.insert(name);
        return;
    }
    macros_[name] = Tokenize(rest.substr(end), where);
}

bool Preprocessor::Evaluate(const std::string& rest, const Location& where) {
    std::vector<Token> raw = Tokenize(rest, where);
    std::vector<Token> replaced;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].kind == Token::Kind::Identifier && raw[i].text == "defined") {
            std::size_t n = i + 1;
            const bool paren = n < raw.size() && raw[n].IsPunct("(");
            if (paren)
                ++n;
            if (n >= raw.size() || raw[n].kind != Token::Kind::Identifier)
                throw CompileError(where, "defined without a name");
            const std::string& macro = raw[n].text;
            if (paren && (++n >= raw.size() || !raw[n].IsPunct(")")))
                throw CompileError(where, "defined( without )");
            Token number{Token::Kind::Number, "0"};
            number.where = where;
            number.number = macros_.count(macro) != 0 || functionMacros_.count(macro) != 0;
            replaced.push_back(number);
            i = n;
            continue;
        }
        replaced.push_back(raw[i]);
    }
    std::vector<Token> expanded;
    std::set<std::string> expanding;
    Expand(replaced, expanded, 0, expanding);
    if (expanded.empty())
        throw CompileError(where, "#if without an expression");
    TokenStream in(std::move(expanded));
    const bool value = Expression(in, true) != 0;
    if (!in.AtEnd())
        in.Fail("unexpected '" + in.Peek().text + "' in #if");
    return value;
}

void Preprocessor::Expand(const std::vector<Token>& in, std::vector<Token>& out, int depth,
                          std::set<std::string>& expanding) const {
    for (const Token& token : in) {
        auto macro =
            token.kind == Token::Kind::Identifier ? macros_.find(token.text) : macros_.end();
        if (out.size() >= kMaxTokens)
            throw CompileError(token.where, "the script expands to too many tokens");
        if (macro == macros_.end() || expanding.count(token.text) != 0) {
            out.push_back(token);
            continue;
        }
        if (depth >= kMaxExpansionDepth)
            throw CompileError(token.where, "macro '" + token.text + "' expands too deeply");
        // The expansion keeps the place of use, so errors point at the script's line.
        std::vector<Token> body = macro->second;
        for (auto& t : body)
            t.where = token.where;
        expanding.insert(token.text);
        Expand(body, out, depth + 1, expanding);
        expanding.erase(token.text);
    }
}

} // namespace rc
