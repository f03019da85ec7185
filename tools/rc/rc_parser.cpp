// The script's top level: resource names and types, common options, custom data.
#include "tools/rc/rc_parser.h"

#include <algorithm>

#include "platform/base/wide_string.h"

namespace rc {

using platform::gui::resources::UpperName;
namespace fmt = platform::gui::resources;

CompileResult Compile(const std::string& path, const CompileOptions& options,
                      const FileReader& reader) {
    CompileResult result;
    try {
        Preprocessor preprocessor(options.includeDirs, reader);
        TokenStream tokens(preprocessor.Run(path));
        ScriptParser parser(std::move(tokens), preprocessor, reader, options.language);
        result.resources = parser.Parse();
        result.ok = true;
    } catch (const CompileError& error) {
        result.error = error.what();
    }
    return result;
}

std::vector<Resource> ScriptParser::Parse() {
    while (!in_.AtEnd())
        Statement();
    for (auto& [key, slots] : strings_) {
        ByteWriter out;
        for (const auto& slot : slots) {
            const std::u16string text = slot.value_or(u"");
            out.U16(static_cast<std::uint32_t>(text.size()));
            for (char16_t c : text)
                out.U16(c);
        }
        Resource r{ResourceId{fmt::kTypeString, {}}, ResourceId{key.second, {}}, key.first};
        r.data = std::move(out.Bytes());
        resources_.push_back(std::move(r));
    }
    return std::move(resources_);
}

void ScriptParser::Statement() {
    if (in_.TakeWord("LANGUAGE")) {
        language_ = Language();
        return;
    }
    if (in_.TakeWord("STRINGTABLE")) {
        StringTable();
        return;
    }
    const ResourceId name = Name();
    const Token type = in_.Next();
    if (type.IsWord("DIALOG") || type.IsWord("DIALOGEX"))
        Dialog(name, type.IsWord("DIALOGEX"));
    else if (type.IsWord("MENU"))
        Menu(name);
    else if (type.IsWord("VERSIONINFO"))
        VersionInfo(name);
    else if (type.IsWord("BITMAP"))
        Bitmap(name);
    else if (type.IsWord("ICON"))
        Icon(name);
    else if (type.IsWord("CURSOR"))
        Cursor(name);
    else if (type.IsWord("TOOLBAR"))
        Toolbar(name);
    else if (type.IsWord("RCDATA"))
        Data(ResourceId{fmt::kTypeRcData, {}}, name);
    else if (type.IsWord("MENUEX") || type.IsWord("ACCELERATORS") || type.IsWord("FONT") ||
             type.IsWord("MESSAGETABLE"))
        throw CompileError(type.where, "resources of type " + type.text + " are not supported");
    else if (type.kind == Token::Kind::Number)
        Data(ResourceId{static_cast<std::uint16_t>(type.number), {}}, name);
    else if (type.kind == Token::Kind::Identifier)
        Data(ResourceId{0, UpperName(platform::base::FromUtf8(type.text))}, name);
    else if (type.kind == Token::Kind::String && !type.value.empty())
        Data(ResourceId{0, UpperName(type.value)}, name);
    else
        throw CompileError(type.where,
                           "expected a resource type after the name, found '" + type.text + "'");
}

ResourceId ScriptParser::Name() {
    const Token t = in_.Peek();
    if (t.kind == Token::Kind::Number || t.IsPunct("(") || t.IsPunct("-")) {
        const std::uint32_t value = Number();
        if (value > 0xFFFF)
            throw CompileError(t.where, "resource number " + std::to_string(value) +
                                            " does not fit in 16 bits");
        return ResourceId{static_cast<std::uint16_t>(value), {}};
    }
    in_.Next();
    if (t.kind == Token::Kind::Identifier)
        return ResourceId{0, UpperName(platform::base::FromUtf8(t.text))};
    if (t.kind == Token::Kind::String && !t.value.empty())
        return ResourceId{0, UpperName(t.value)};
    throw CompileError(t.where, "expected a resource name but found '" + t.text + "'");
}

void ScriptParser::SkipMemoryFlags() {
    static const char* const kFlags[] = {"DISCARDABLE", "MOVEABLE", "FIXED",
                                         "PURE",        "IMPURE",   "PRELOAD",
                                         "LOADONCALL",  "SHARED",   "NONSHARED"};
    for (bool more = true; more;) {
        more = false;
        for (const char* flag : kFlags)
            if (in_.TakeWord(flag))
                more = true;
    }
}

bool ScriptParser::CommonOption(Options& options) {
    if (in_.TakeWord("LANGUAGE"))
        options.language = Language();
    else if (in_.TakeWord("VERSION"))
        options.version = Number();
    else if (in_.TakeWord("CHARACTERISTICS"))
        options.characteristics = Number();
    else
        return false;
    return true;
}

std::uint16_t ScriptParser::Language() {
    const Token at = in_.Peek();
    const std::uint32_t primary = Number();
    Comma();
    const std::uint32_t sub = Number();
    if (primary > 0x3FF || sub > 0x3F)
        throw CompileError(at.where, "language " + std::to_string(primary) + ", " +
                                         std::to_string(sub) + " out of range");
    return static_cast<std::uint16_t>((sub << 10) | primary);
}

void ScriptParser::Add(const ResourceId& type, const ResourceId& name, const Options& options,
                       std::vector<std::uint8_t> data) {
    for (const auto& r : resources_)
        if (r.type == type && r.name == name && r.language == options.language)
            in_.Fail("resource " +
                     (name.IsOrdinal() ? std::to_string(name.ordinal)
                                       : platform::base::ToUtf8(name.name)) +
                     " of this type and language is defined twice");
    if (data.size() > 0x7FFFFFFF)
        in_.Fail("resource too large");
    Resource r{type, name, options.language, options.version, options.characteristics};
    r.data = std::move(data);
    resources_.push_back(std::move(r));
}

std::vector<std::uint8_t> ScriptParser::ReadFile(const Token& nameToken) {
    if (nameToken.kind != Token::Kind::String)
        throw CompileError(nameToken.where, "expected a file name in quotes");
    const std::string name = platform::base::ToUtf8(nameToken.value);
    const std::string path = files_.Resolve(name, nameToken.where.file);
    std::string bytes;
    if (path.empty() || !reader_(path, bytes))
        throw CompileError(nameToken.where, "cannot open '" + name + "'");
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::u16string ScriptParser::Text() {
    const Token t = in_.Next();
    if (t.kind != Token::Kind::String)
        throw CompileError(t.where, "expected text in quotes but found '" + t.text + "'");
    return t.value;
}

void ScriptParser::Data(const ResourceId& type, const ResourceId& name) {
    SkipMemoryFlags();
    Options options{language_};
    while (CommonOption(options)) {
    }
    if (in_.Peek().kind == Token::Kind::String) {
        Add(type, name, options, ReadFile(in_.Next()));
        return;
    }
    in_.ExpectBegin();
    ByteWriter out;
    while (!in_.TakeEnd()) {
        const Token t = in_.Peek();
        if (t.kind == Token::Kind::String) {
            in_.Next();
            for (char16_t c : t.value) {
                if (t.wide)
                    out.U16(c);
                else if (c < 0x100)
                    out.U8(c);
                else
                    throw CompileError(t.where, "a narrow string holds a character above 255; "
                                                "write it as L\"...\"");
            }
        } else if (StartsExpression(in_)) {
            const std::uint32_t value = Number();
            if (t.longNumber)
                out.U32(value);
            else
                out.U16(value);
        } else {
            throw CompileError(t.where, "unexpected '" + t.text + "' in data");
        }
        if (!in_.TakePunct(",") && !in_.Peek().IsWord("END") && !in_.Peek().IsPunct("}"))
            in_.Fail("expected ',' or END in data but found '" + in_.Peek().text + "'");
    }
    Add(type, name, options, std::move(out.Bytes()));
}

} // namespace rc
