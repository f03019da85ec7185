// Splitting the lines of a resource script into tokens. Comments are removed first, over
// the whole text, so that a block comment may span lines.
#pragma once

#include <string>
#include <vector>

#include "tools/rc/rc_token.h"

namespace rc {

// The text with every comment replaced by spaces (line ends kept), strings left alone.
std::string StripComments(const std::string& text);
// The tokens of one logical line. Throws CompileError for an unterminated string or a
// character that starts no token.
std::vector<Token> Tokenize(const std::string& line, const Location& where);

} // namespace rc
