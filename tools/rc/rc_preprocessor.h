// The preprocessor of resource scripts: #include of the program's headers, object-like
// #define and #undef, and #if/#ifdef/#ifndef/#elif/#else/#endif. System headers
// (<...>, and "windows.h" and its kin) are not read: the compiler knows their names.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/rc/rc_token.h"

namespace rc {

// Reads a file's bytes; false when it cannot be read.
using FileReader = std::function<bool(const std::string& path, std::string& bytes)>;

class Preprocessor {
public:
    Preprocessor(std::vector<std::string> includeDirs, FileReader reader)
        : includeDirs_(std::move(includeDirs)), reader_(std::move(reader)) {}

    // The script's tokens with macros expanded. Throws CompileError.
    std::vector<Token> Run(const std::string& path);
    // The path a quoted name from `from` refers to: beside `from`, then in the include
    // folders; empty when none can be read.
    std::string Resolve(const std::string& name, const std::string& from) const;

private:
    struct Condition {
        bool active; // lines are taken
        bool taken;  // some branch was taken
        bool outerActive;
    };

    void ProcessFile(const std::string& path, int depth, const Location& from);
    void Directive(const std::string& text, const Location& where, int depth);
    void Define(const std::string& rest, const Location& where);
    bool Evaluate(const std::string& rest, const Location& where);
    bool Active() const { return conditions_.empty() || conditions_.back().active; }
    void Expand(const std::vector<Token>& in, std::vector<Token>& out, int depth,
                std::set<std::string>& expanding) const;

    std::vector<std::string> includeDirs_;
    FileReader reader_;
    std::map<std::string, std::vector<Token>> macros_;
    std::set<std::string> functionMacros_; // defined, but not expanded
    std::vector<Condition> conditions_;
    std::vector<Token> tokens_;
};

} // namespace rc
