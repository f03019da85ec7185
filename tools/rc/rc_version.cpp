// VERSIONINFO: the fixed part (versions, flags, OS and type) and the blocks of string and
// variable values, written as the tree of nodes version queries walk.
#include "platform/gui/resources/winver.h"
#include "tools/rc/rc_parser.h"

namespace rc {

namespace {

constexpr int kMaxDepth = 8;

// Starts a node: length and value length patched later.
std::size_t BeginNode(ByteWriter& out, const std::u16string& key, bool text) {
    out.Align(4);
    const std::size_t start = out.Size();
    out.U16(0);
    out.U16(0);
    out.U16(text ? 1 : 0);
    out.String(key);
    out.Align(4);
    return start;
}

void EndNode(ByteWriter& out, std::size_t start, TokenStream& in) {
    const std::size_t length = out.Size() - start;
    if (length > 0xFFFF)
        in.Fail("version information block larger than 64 KiB");
    out.Patch16(start, static_cast<std::uint32_t>(length));
}

} // namespace

void ScriptParser::VersionInfo(const ResourceId& name) {
    SkipMemoryFlags();
    Options options{language_};
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    auto version = [&](DWORD& ms, DWORD& ls) {
        std::uint32_t parts[4] = {};
        for (int i = 0; i < 4; ++i) {
            const Token at = in_.Peek();
            parts[i] = Number();
            if (parts[i] > 0xFFFF)
                throw CompileError(at.where, "version part " + std::to_string(parts[i]) +
                                                 " does not fit in 16 bits");
            if (!in_.TakePunct(","))
                break;
        }
        ms = (parts[0] << 16) | parts[1];
        ls = (parts[2] << 16) | parts[3];
    };
    for (;;) {
        if (CommonOption(options))
            continue;
        if (in_.TakeWord("FILEVERSION"))
            version(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
        else if (in_.TakeWord("PRODUCTVERSION"))
            version(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
        else if (in_.TakeWord("FILEFLAGSMASK"))
            fixed.dwFileFlagsMask = Number();
        else if (in_.TakeWord("FILEFLAGS"))
            fixed.dwFileFlags = Number();
        else if (in_.TakeWord("FILEOS"))
            fixed.dwFileOS = Number();
        else if (in_.TakeWord("FILETYPE"))
            fixed.dwFileType = Number();
        else if (in_.TakeWord("FILESUBTYPE"))
            fixed.dwFileSubtype = Number();
        else
            break;
    }
    ByteWriter out;
    const std::size_t root = BeginNode(out, u"VS_VERSION_INFO", false);
    out.Patch16(root + 2, sizeof fixed);
    for (DWORD v : {fixed.dwSignature, fixed.dwStrucVersion, fixed.dwFileVersionMS,
                    fixed.dwFileVersionLS, fixed.dwProductVersionMS, fixed.dwProductVersionLS,
                    fixed.dwFileFlagsMask, fixed.dwFileFlags, fixed.dwFileOS, fixed.dwFileType,
                    fixed.dwFileSubtype, fixed.dwFileDateMS, fixed.dwFileDateLS})
        out.U32(v);
    VersionBlock(out, 0);
    EndNode(out, root, in_);
    Add(ResourceId{platform::gui::resources::kTypeVersion, {}}, name, options,
        std::move(out.Bytes()));
}

void ScriptParser::VersionBlock(ByteWriter& out, int depth) {
    if (depth > kMaxDepth)
        in_.Fail("version blocks nested too deeply");
    in_.ExpectBegin();
    while (!in_.TakeEnd()) {
        if (in_.TakeWord("BLOCK")) {
            const std::size_t start = BeginNode(out, Text(), true);
            VersionBlock(out, depth + 1);
            EndNode(out, start, in_);
        } else if (in_.TakeWord("VALUE")) {
            const std::u16string key = Text();
            // Text values are strings (joined, with a terminating zero); binary values are
            // numbers, 16-bit unless written with L.
            ByteWriter value;
            bool text = false, binary = false;
            while (in_.TakePunct(",") || (text && in_.Peek().kind == Token::Kind::String)) {
                const Token t = in_.Peek();
                if (t.kind == Token::Kind::String) {
                    text = true;
                    for (char16_t c : Text())
                        value.U16(c);
                } else {
                    binary = true;
                    const std::uint32_t v = Number();
                    if (t.longNumber)
                        value.U32(v);
                    else
                        value.U16(v);
                }
            }
            if (text && binary)
                in_.Fail("value '" + platform::base::ToUtf8(key) + "' mixes text and numbers");
            const std::size_t start = BeginNode(out, key, text);
            if (text)
                value.U16(0);
            out.Patch16(start + 2,
                        static_cast<std::uint32_t>(text ? value.Size() / 2 : value.Size()));
            out.Append(value.Bytes());
            EndNode(out, start, in_);
        } else {
            in_.Fail("expected BLOCK, VALUE or END but found '" + in_.Peek().text + "'");
        }
    }
}

} // namespace rc
