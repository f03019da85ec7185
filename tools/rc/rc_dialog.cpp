// DIALOG and DIALOGEX: the dialog's frame, font and controls, written as a dialog template
// (DIALOGEX as the extended form). Coordinates are dialog units, as written.
#include <cstring>

#include "platform/base/wide_string.h"
#include "platform/gui/controls/winuser_control_styles.h"
#include "platform/gui/dialogs/winuser_dialog_styles.h"
#include "platform/gui/winuser.h"
#include "tools/rc/rc_parser.h"

namespace rc {

namespace {

// Ordinals by which a dialog template names the predefined window classes instead of spelling them
// out.
constexpr std::uint16_t kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83,
                        kScrollBar = 0x84, kComboBox = 0x85;

// Controls a template may hold: more is a fault in the script.
constexpr std::size_t kMaxControls = 0xFFFF;

// One parsed control statement. Controls are gathered before any output because the template's
// header holds their count and comes first. `textNone` marks a control without text, which is
// passed on to the writer separately from the text itself.
struct Control {
    ResourceId text;
    bool textNone = false;
    std::uint32_t id = 0;
    ResourceId windowClass;
    std::uint32_t style = 0, exStyle = 0, helpId = 0;
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
};

// The statements that stand for a control of a class with default styles.
struct Shorthand {
    const char* word;
    std::uint16_t windowClass;
    // Combined with WS_CHILD and WS_VISIBLE to make the base that the statement's own style terms
    // add to or take from.
    std::uint32_t style;
    bool hasText; // "text, id, ..." rather than "id, ..."
};
const Shorthand kShorthands[] = {
    {"LTEXT", kStatic, SS_LEFT | WS_GROUP, true},
    {"RTEXT", kStatic, SS_RIGHT | WS_GROUP, true},
    {"CTEXT", kStatic, SS_CENTER | WS_GROUP, true},
    {"PUSHBUTTON", kButton, BS_PUSHBUTTON | WS_TABSTOP, true},
    {"DEFPUSHBUTTON", kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, true},
    {"PUSHBOX", kButton, BS_PUSHBOX | WS_TABSTOP, true},
    {"CHECKBOX", kButton, BS_CHECKBOX | WS_TABSTOP, true},
    {"AUTOCHECKBOX", kButton, BS_AUTOCHECKBOX | WS_TABSTOP, true},
    {"STATE3", kButton, BS_3STATE | WS_TABSTOP, true},
    {"AUTO3STATE", kButton, BS_AUTO3STATE | WS_TABSTOP, true},
    {"RADIOBUTTON", kButton, BS_RADIOBUTTON | WS_TABSTOP, true},
    {"AUTORADIOBUTTON", kButton, BS_AUTORADIOBUTTON | WS_TABSTOP, true},
    {"GROUPBOX", kButton, BS_GROUPBOX, true},
    {"EDITTEXT", kEdit, ES_LEFT | WS_BORDER | WS_TABSTOP, false},
    {"LISTBOX", kListBox, LBS_NOTIFY | WS_BORDER, false},
    {"COMBOBOX", kComboBox, CBS_SIMPLE | WS_TABSTOP, false},
    {"SCROLLBAR", kScrollBar, SBS_HORZ, false},
};

// Window classes by name: the six predefined ones become ordinals; the common controls'
// class macros stand for their names.
ResourceId ClassOf(const Token& t) {
    // A quoted class gives its string value and a bare word its spelling, so "Button" and BUTTON
    // both find the ordinal 0x80 in the caseless search below.
    std::u16string name =
        t.kind == Token::Kind::String ? t.value : platform::base::FromUtf8(t.text);
    static const struct {
        const char16_t* name;
        std::uint16_t ordinal;
    } kPredefined[] = {{u"BUTTON", kButton},       {u"EDIT", kEdit},
                       {u"STATIC", kStatic},       {u"LISTBOX", kListBox},
                       {u"SCROLLBAR", kScrollBar}, {u"COMBOBOX", kComboBox}};
    for (const auto& p : kPredefined)
        if (platform::base::EqualNoCase(name, p.name))
            return ResourceId{p.ordinal, {}};
    // Only bare words are tried as macros, and with exact case. An unknown bare word is an error,
    // while an unknown quoted name is kept as the name of a custom class.
    if (t.kind == Token::Kind::Identifier) {
        static const struct {
            const char* macro;
            const char16_t* name;
        } kMacros[] = {
            {"WC_LISTVIEW", u"SysListView32"},          {"WC_TREEVIEW", u"SysTreeView32"},
            {"WC_TABCONTROL", u"SysTabControl32"},      {"TRACKBAR_CLASS", u"msctls_trackbar32"},
            {"STATUSCLASSNAME", u"msctls_statusbar32"}, {"PROGRESS_CLASS", u"msctls_progress32"},
            {"RICHEDIT_CLASS", u"RichEdit20W"}};
        for (const auto& m : kMacros)
            if (t.text == m.macro)
                return ResourceId{0, m.name};
        throw CompileError(t.where, "unknown window class '" + t.text + "'");
    }
    if (name.empty())
        throw CompileError(t.where, "empty window class");
    return ResourceId{0, name};
}

// The template stores coordinates in 16 bits, so the range is that of a signed 16-bit number. An
// expression of -1 arrives as 0xFFFFFFFF and the cast makes it -1 again; 40000 is refused. The
// first token is kept so that the error points at the start of the expression.
std::int32_t Coordinate(TokenStream& in) {
    const Token at = in.Peek();
    const auto value = static_cast<std::int32_t>(Expression(in));
    if (value < -32768 || value > 32767)
        throw CompileError(at.where, "coordinate " + std::to_string(value) + " out of range");
    return value;
}

} // namespace

// Reads the whole statement first and writes the template after it, since the final style bits and
// the number of controls are known only at the end. The two forms share the parsing; `extended`
// admits the additional fields and selects the layout.
void ScriptParser::Dialog(const ResourceId& name, bool extended) {
    SkipMemoryFlags();
    Options options{language_};
    const std::int32_t x = Coordinate(in_);
    Comma();
    const std::int32_t y = Coordinate(in_);
    Comma();
    const std::int32_t cx = Coordinate(in_);
    Comma();
    const std::int32_t cy = Coordinate(in_);
    std::uint32_t helpId = 0;
    if (extended && in_.TakePunct(","))
        helpId = Number();

    // Optional so that an explicit STYLE 0 stays distinct from no STYLE at all, which gets the
    // default below.
    std::optional<std::uint32_t> style;
    std::uint32_t exStyle = 0;
    std::optional<std::u16string> caption;
    ResourceId menu, windowClass;
    bool hasMenu = false, hasClass = false, hasFont = false;
    std::uint32_t pointSize = 0, weight = 0, italic = 0, charset = 1;
    std::u16string face;
    // The option lines may come in any order, and a repeated STYLE, EXSTYLE or CAPTION replaces
    // the earlier one. The first token that is no option ends the loop and must then open the
    // control list.
    for (;;) {
        if (CommonOption(options))
            continue;
        if (in_.TakeWord("STYLE")) {
            style = StyleExpression(in_, 0);
        } else if (in_.TakeWord("EXSTYLE")) {
            exStyle = StyleExpression(in_, 0);
        } else if (in_.TakeWord("CAPTION")) {
            caption = Text();
        } else if (in_.TakeWord("MENU")) {
            menu = Name();
            hasMenu = true;
        } else if (in_.TakeWord("CLASS")) {
            hasClass = true;
            // A quoted class is a name, anything else a numeric ordinal.
            windowClass = in_.Peek().kind == Token::Kind::String
                              ? ResourceId{0, Text()}
                              : ResourceId{static_cast<std::uint16_t>(Number()), {}};
        } else if (in_.TakeWord("FONT")) {
            hasFont = true;
            pointSize = Number();
            Comma();
            face = Text();
            // Weight, italic and charset are nested because they depend on position: a charset can
            // be given only after the two before it. Those left out keep their initial values.
            if (extended && in_.TakePunct(",")) {
                weight = Number();
                if (in_.TakePunct(",")) {
                    italic = Number();
                    if (in_.TakePunct(","))
                        charset = Number();
                }
            }
        } else {
            break;
        }
    }
    // CAPTION and FONT add their bits even to an explicit STYLE that omits them.
    std::uint32_t dialogStyle = style.value_or(WS_POPUP | WS_BORDER | WS_SYSMENU);
    if (caption)
        dialogStyle |= WS_CAPTION;
    if (hasFont)
        dialogStyle |= DS_SETFONT;

    std::vector<Control> controls;
    in_.ExpectBegin();
    while (!in_.TakeEnd()) {
        // Tested before the next control is read, so that the count still fits the 16-bit field in
        // the header.
        if (controls.size() >= kMaxControls)
            in_.Fail("too many controls");
        const Token word = in_.Next();
        Control c;
        const Shorthand* shorthand = nullptr;
        for (const auto& s : kShorthands)
            if (word.IsWord(s.word))
                shorthand = &s;
        // For ICON and CONTROL, whose first field may be a quoted text or the name or number of a
        // resource. An empty quoted text counts as none.
        auto textOrName = [&] {
            if (in_.Peek().kind == Token::Kind::String) {
                c.text = ResourceId{0, Text()};
                c.textNone = c.text.name.empty();
            } else
                c.text = Name();
        };
        // Reads the optional style, extended style and help id that may end a statement. Style
        // terms are applied on top of `base`, so "NOT WS_TABSTOP" after a PUSHBUTTON takes away
        // only that bit and keeps the rest. Without a style, `base` stands unchanged.
        auto tail = [&](std::uint32_t base) {
            if (in_.TakePunct(",")) {
                c.style = StyleExpression(in_, base);
                if (in_.TakePunct(",")) {
                    c.exStyle = StyleExpression(in_, 0);
                    if (extended && in_.TakePunct(","))
                        c.helpId = Number();
                }
            } else {
                c.style = base;
            }
        };
        if (shorthand != nullptr) {
            c.windowClass = ResourceId{shorthand->windowClass, {}};
            if (shorthand->hasText) {
                c.text = ResourceId{0, Text()};
                c.textNone = c.text.name.empty();
                Comma();
            } else {
                c.textNone = true;
            }
            c.id = Number();
            Comma();
            c.x = Coordinate(in_);
            Comma();
            c.y = Coordinate(in_);
            Comma();
            c.cx = Coordinate(in_);
            Comma();
            c.cy = Coordinate(in_);
            tail(WS_CHILD | WS_VISIBLE | shorthand->style);
        } else if (word.IsWord("ICON")) {
            c.windowClass = ResourceId{kStatic, {}};
            textOrName();
            Comma();
            c.id = Number();
            Comma();
            c.x = Coordinate(in_);
            Comma();
            c.y = Coordinate(in_);
            // Set before the optional part, so that it holds when the statement ends after the
            // position. The width and height then stay 0.
            c.style = WS_CHILD | WS_VISIBLE | SS_ICON;
            if (in_.TakePunct(",")) {
                c.cx = Coordinate(in_);
                Comma();
                c.cy = Coordinate(in_);
                tail(c.style);
            }
        } else if (word.IsWord("CONTROL")) {
            textOrName();
            Comma();
            c.id = Number();
            Comma();
            // CONTROL has its class and style between the id and the position, unlike the
            // shorthand statements, and its style may not be left out.
            c.windowClass = ClassOf(in_.Next());
            Comma();
            c.style = StyleExpression(in_, WS_CHILD | WS_VISIBLE);
            Comma();
            c.x = Coordinate(in_);
            Comma();
            c.y = Coordinate(in_);
            Comma();
            c.cx = Coordinate(in_);
            Comma();
            c.cy = Coordinate(in_);
            if (in_.TakePunct(",")) {
                c.exStyle = StyleExpression(in_, 0);
                if (extended && in_.TakePunct(","))
                    c.helpId = Number();
            }
        } else {
            throw CompileError(word.where, "unknown control statement '" + word.text + "'");
        }
        // The plain form stores ids in 16 bits. 0xFFFFFFFF is what an id written as -1 evaluates
        // to, and is let through; 65536 is refused.
        if (!extended && c.id > 0xFFFF && c.id != 0xFFFFFFFF)
            throw CompileError(word.where,
                               "control id " + std::to_string(c.id) + " does not fit in 16 bits");
        controls.push_back(std::move(c));
    }

    ByteWriter out;
    // The extended header opens with version 1 and the 0xFFFF mark that tells it from a plain one.
    // Note the order: the extended style comes before the style here, and after it in the plain
    // form.
    if (extended) {
        out.U16(1);
        out.U16(0xFFFF);
        out.U32(helpId);
        out.U32(exStyle);
        out.U32(dialogStyle);
    } else {
        out.U32(dialogStyle);
        out.U32(exStyle);
    }
    out.U16(static_cast<std::uint32_t>(controls.size()));
    for (std::int32_t v : {x, y, cx, cy})
        out.U16(static_cast<std::uint32_t>(v));
    out.IdOrString(menu, !hasMenu);
    out.IdOrString(windowClass, !hasClass);
    out.String(caption.value_or(u""));
    // Tests the style bit and not `hasFont`, because whoever reads the template looks for font
    // fields by that bit. A STYLE that sets DS_SETFONT without a FONT line therefore still gets
    // them, with size 0 and an empty face.
    if (dialogStyle & DS_SETFONT) {
        out.U16(pointSize);
        if (extended) {
            out.U16(weight);
            out.U8(italic);
            out.U8(charset);
        }
        out.String(face);
    }
    for (const auto& c : controls) {
        // Each control starts on a four-byte boundary, but the strings before it have any length,
        // so the padding has to be made anew for each one.
        out.Align(4);
        if (extended) {
            out.U32(c.helpId);
            out.U32(c.exStyle);
            out.U32(c.style);
        } else {
            out.U32(c.style);
            out.U32(c.exStyle);
        }
        for (std::int32_t v : {c.x, c.y, c.cx, c.cy})
            out.U16(static_cast<std::uint32_t>(v));
        // The id is 32 bits wide in the extended form and 16 in the plain one; the wrong width
        // would shift every field after it.
        if (extended)
            out.U32(c.id);
        else
            out.U16(c.id);
        out.IdOrString(c.windowClass);
        out.IdOrString(c.text, c.textNone);
        out.U16(0); // no creation data
    }
    Add(ResourceId{platform::gui::resources::kTypeDialog, {}}, name, options,
        std::move(out.Bytes()));
}

} // namespace rc
