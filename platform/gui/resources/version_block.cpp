// Walking a version resource's nodes within their stated lengths.
#include "platform/gui/resources/version_block.h"

#include "platform/base/wide_string.h"
#include "platform/gui/resources/res_format.h"

namespace platform::gui::resources {

namespace {

// Finds a value in a version resource by following a path of keys down its tree of nodes. Each
// node is read within the end of its parent, so a child cannot claim bytes outside it. Offsets
// count from the start of the whole block at every level, which keeps the 4-byte alignment right.
// The value returned points into the block.
struct Node {
    std::u16string key;
    VersionValue value;
    std::size_t childrenStart = 0; // offsets within the whole block
    std::size_t end = 0;
};

// The node at `offset`, contained in [offset, limit).
std::optional<Node> ReadNode(std::span<const std::uint8_t> block, std::size_t offset,
                             std::size_t limit) {
    ByteReader reader(block.first(limit));
    if (!reader.Seek(offset))
        return std::nullopt;
    auto length = reader.U16();
    auto valueLength = reader.U16();
    auto type = reader.U16();
    // The three 16-bit fields take 6 bytes, so a smaller length is malformed. This minimum also
    // makes every node end after it starts, which keeps the sibling walk moving.
    if (!length || !valueLength || !type || *type > 1 || *length < 6 || offset + *length > limit)
        return std::nullopt;
    Node node;
    node.end = offset + *length;
    // A second reader stops at the node's own end, so key and value cannot run into the next node.
    ByteReader inside(block.first(node.end));
    inside.Seek(reader.Offset());
    auto key = inside.String();
    if (!key || !inside.Align(4))
        return std::nullopt;
    node.key = std::move(*key);
    node.value.text = *type == 1;
    node.value.length = *valueLength;
    // Text lengths count 16-bit characters: 9 characters take 18 bytes.
    const std::size_t valueBytes = node.value.text ? std::size_t{*valueLength} * 2 : *valueLength;
    auto value = inside.Bytes(valueBytes);
    if (!value)
        return std::nullopt;
    node.value.bytes = *value;
    // A node that ends right after its value has no padding to skip.
    node.childrenStart = inside.Align(4) ? inside.Offset() : node.end;
    return node;
}

} // namespace

std::optional<VersionValue> FindVersionValue(std::span<const std::uint8_t> block,
                                             std::u16string_view path) {
    auto node = ReadNode(block, 0, block.size());
    if (!node)
        return std::nullopt;
    while (!path.empty()) {
        // Separators are dropped one at a time, so a path of just a backslash leaves the root as
        // the answer.
        if (path.front() == u'\\') {
            path.remove_prefix(1);
            continue;
        }
        const std::size_t slash = path.find(u'\\');
        const std::u16string_view key = path.substr(0, slash);
        path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash);
        std::optional<Node> found;
        std::size_t offset = node->childrenStart;
        while (offset < node->end) {
            // A malformed child ends the whole search, as the start of the next one cannot be
            // known.
            auto child = ReadNode(block, offset, node->end);
            if (!child)
                return std::nullopt;
            if (base::EqualNoCase(child->key, key)) {
                found = std::move(child);
                break;
            }
            // Siblings start on 4-byte boundaries: an end of 93 moves on to 96, while 92 stays.
            offset = (child->end + 3) & ~std::size_t{3};
        }
        if (!found)
            return std::nullopt;
        node = std::move(found);
    }
    return node->value;
}

} // namespace platform::gui::resources
