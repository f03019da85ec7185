// MENU: popups and items with their flags, written as a menu template (a header of two
// zero words, then the items; the last item of each level carries the end flag).
#include "tools/rc/rc_parser.h"

namespace rc {

namespace {

constexpr std::uint32_t kGrayed = 0x0001;
constexpr std::uint32_t kInactive = 0x0002;
constexpr std::uint32_t kChecked = 0x0008;
constexpr std::uint32_t kPopup = 0x0010;
constexpr std::uint32_t kMenuBarBreak = 0x0020;
constexpr std::uint32_t kMenuBreak = 0x0040;
constexpr std::uint32_t kEnd = 0x0080;
constexpr std::uint32_t kHelp = 0x4000;
constexpr int kMaxDepth = 16;

std::uint32_t ItemFlags(TokenStream& in) {
    std::uint32_t flags = 0;
    for (;;) {
        in.TakePunct(",");
        if (in.TakeWord("CHECKED"))
            flags |= kChecked;
        else if (in.TakeWord("GRAYED"))
            flags |= kGrayed;
        else if (in.TakeWord("INACTIVE"))
            flags |= kInactive;
        else if (in.TakeWord("MENUBARBREAK"))
            flags |= kMenuBarBreak;
        else if (in.TakeWord("MENUBREAK"))
            flags |= kMenuBreak;
        else if (in.TakeWord("HELP"))
            flags |= kHelp;
        else
            return flags;
    }
}

} // namespace

void ScriptParser::Menu(const ResourceId& name) {
    SkipMemoryFlags();
    Options options{language_};
    while (CommonOption(options)) {
    }
    ByteWriter out;
    out.U16(0);
    out.U16(0);
    MenuItems(out, 0);
    Add(ResourceId{platform::gui::resources::kTypeMenu, {}}, name, options, std::move(out.Bytes()));
}

void ScriptParser::MenuItems(ByteWriter& out, int depth) {
    if (depth > kMaxDepth)
        in_.Fail("menus nested too deeply");
    in_.ExpectBegin();
    std::size_t last = SIZE_MAX; // where the last item's flags are, to mark it the end
    std::uint32_t lastFlags = 0;
    while (!in_.TakeEnd()) {
        if (in_.TakeWord("POPUP")) {
            std::u16string text = Text();
            const std::uint32_t flags = ItemFlags(in_) | kPopup;
            last = out.Size();
            lastFlags = flags;
            out.U16(flags);
            out.String(text);
            MenuItems(out, depth + 1);
        } else if (in_.TakeWord("MENUITEM")) {
            last = out.Size();
            if (in_.TakeWord("SEPARATOR")) {
                lastFlags = 0;
                out.U16(0);
                out.U16(0);
                out.U16(0);
                continue;
            }
            std::u16string text = Text();
            Comma();
            const Token at = in_.Peek();
            const std::uint32_t id = Number();
            if (id > 0xFFFF)
                throw CompileError(at.where,
                                   "menu id " + std::to_string(id) + " does not fit in 16 bits");
            lastFlags = ItemFlags(in_);
            out.U16(lastFlags);
            out.U16(id);
            out.String(text);
        } else {
            in_.Fail("expected MENUITEM, POPUP or END but found '" + in_.Peek().text + "'");
        }
    }
    if (last == SIZE_MAX)
        in_.Fail("a menu without items");
    out.Patch16(last, lastFlags | kEnd);
}

} // namespace rc
