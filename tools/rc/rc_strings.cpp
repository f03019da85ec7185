// STRINGTABLE: strings by id, kept in blocks of 16 per language.
#include "tools/rc/rc_parser.h"

namespace rc {

void ScriptParser::StringTable() {
    SkipMemoryFlags();
    Options options{language_};
    while (CommonOption(options)) {
    }
    in_.ExpectBegin();
    while (!in_.TakeEnd()) {
        const Token at = in_.Peek();
        const std::uint32_t id = Number();
        if (id > 0xFFFF)
            throw CompileError(at.where,
                               "string id " + std::to_string(id) + " does not fit in 16 bits");
        in_.TakePunct(",");
        std::u16string text = Text();
        // Strings written one after the other are joined.
        while (in_.Peek().kind == Token::Kind::String)
            text += Text();
        if (text.size() > 0xFFFF)
            throw CompileError(at.where, "string " + std::to_string(id) + " is too long");
        auto& slot =
            strings_[{options.language, static_cast<std::uint16_t>((id >> 4) + 1)}][id & 15];
        if (slot)
            throw CompileError(at.where, "string id " + std::to_string(id) + " is defined twice");
        slot = std::move(text);
    }
}

} // namespace rc
