// The resource statements of a script and the resources they compile to: dialogs with
// their controls and fonts, menus, string tables per language, bitmaps, icons, version
// information, toolbars, and custom data (from a file or written out in the script).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wide_string.h"
#include "tools/rc/rc_expression.h"
#include "tools/rc/rc_preprocessor.h"
#include "tools/rc/res_writer.h"

namespace rc {

struct CompileOptions {
    std::vector<std::string> includeDirs;
    std::uint16_t language = 0x0409; // until a LANGUAGE statement says otherwise
};

// The script's resources in order, or an error "<file>(<line>): error: ...".
struct CompileResult {
    bool ok = false;
    std::string error;
    std::vector<Resource> resources;
};
CompileResult Compile(const std::string& path, const CompileOptions& options,
                      const FileReader& reader);

class ScriptParser {
public:
    ScriptParser(TokenStream tokens, const Preprocessor& files, const FileReader& reader,
                 std::uint16_t language)
        : in_(std::move(tokens)), files_(files), reader_(reader), language_(language) {}

    std::vector<Resource> Parse();

private:
    struct Options {
        std::uint16_t language;
        std::uint32_t version = 0;
        std::uint32_t characteristics = 0;
    };

    void Statement();
    ResourceId Name();
    void SkipMemoryFlags();
    // LANGUAGE, VERSION and CHARACTERISTICS before a resource's body; false when the next
    // token is none of them.
    bool CommonOption(Options& options);
    std::uint16_t Language();
    void Add(const ResourceId& type, const ResourceId& name, const Options& options,
             std::vector<std::uint8_t> data);
    std::vector<std::uint8_t> ReadFile(const Token& nameToken);
    std::uint32_t Number() { return Expression(in_); }
    std::u16string Text();
    void Comma() { in_.ExpectPunct(","); }

    void StringTable();
    void Dialog(const ResourceId& name, bool extended);
    void Menu(const ResourceId& name);
    void MenuItems(ByteWriter& out, int depth);
    void VersionInfo(const ResourceId& name);
    void VersionBlock(ByteWriter& out, int depth);
    void Bitmap(const ResourceId& name);
    void Icon(const ResourceId& name);
    void Cursor(const ResourceId& name);
    void ImageGroup(const ResourceId& name, bool cursor);
    void Toolbar(const ResourceId& name);
    void Data(const ResourceId& type, const ResourceId& name);

    TokenStream in_;
    const Preprocessor& files_;
    const FileReader& reader_;
    std::uint16_t language_;
    std::uint16_t nextIcon_ = 1;
    std::vector<Resource> resources_;
    // String tables by language and block: 16 slots each.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::array<std::optional<std::u16string>, 16>>
        strings_;
};

} // namespace rc
