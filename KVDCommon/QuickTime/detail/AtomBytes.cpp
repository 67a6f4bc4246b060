#include "QuickTime/detail/AtomBytes.h"

#include "QuickTime/FourCharCode.h"

namespace quicktime_detail {

namespace {

std::uint32_t readBig32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(bytes[at]) << 24) | (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | static_cast<std::uint32_t>(bytes[at + 3]);
}

std::uint16_t readBig16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void writeBig32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 24);
    out[at + 1] = static_cast<std::uint8_t>(value >> 16);
    out[at + 2] = static_cast<std::uint8_t>(value >> 8);
    out[at + 3] = static_cast<std::uint8_t>(value);
}

template <class... Args>
[[noreturn]] void malformed(std::string_view formatText, const Args&... args) {
    ErrorException::raise(QTAtomException, invalidAtomContainerErr, formatText, args...);
}

struct AtomHeader {
    std::uint32_t size = 0;
    OSType type = 0;
    std::int32_t atomID = 0;
    std::uint16_t childCount = 0;
};

class Parser {
public:
    explicit Parser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    AtomTree parse() {
        if (bytes_.size() > kMaxContainerBytes) {
            malformed("Atom container of %zu bytes is larger than the limit of %zu bytes", bytes_.size(),
                      kMaxContainerBytes);
        }
        if (bytes_.size() < kContainerHeaderBytes + kAtomHeaderBytes) {
            malformed("Atom container of %zu bytes is too short for its headers", bytes_.size());
        }
        const std::size_t rootAt = kContainerHeaderBytes;
        const AtomHeader root = header(rootAt, bytes_.size());
        if (root.type != fourCharCode("sean")) {
            malformed("Atom container's root atom is %@, not 'sean'", printableOSType(root.type));
        }
        if (root.size != bytes_.size() - rootAt) {
            malformed("Atom container's root atom holds %u bytes, but %zu bytes follow the container header", root.size,
                      bytes_.size() - rootAt);
        }
        if (root.childCount == 0 && root.size > kAtomHeaderBytes) {
            malformed("Atom container's root atom holds data");
        }
        checkChildCount(root, rootAt);
        children(kRootNode, rootAt, root.childCount, 0);
        return std::move(tree_);
    }

private:
    // The header at `at` of an atom that must end by `end`.
    AtomHeader header(std::size_t at, std::size_t end) const {
        if (end - at < kAtomHeaderBytes) {
            malformed("Atom at offset %zu is cut short: its header needs %zu bytes, %zu remain", at, kAtomHeaderBytes,
                      end - at);
        }
        AtomHeader h;
        h.size = readBig32(bytes_, at);
        h.type = readBig32(bytes_, at + 4);
        h.atomID = static_cast<std::int32_t>(readBig32(bytes_, at + 8));
        h.childCount = readBig16(bytes_, at + 14);
        if (h.size < kAtomHeaderBytes) {
            malformed("Atom at offset %zu has size %u, less than its %zu-byte header", at, h.size, kAtomHeaderBytes);
        }
        if (h.size > end - at) {
            malformed("Atom at offset %zu claims %u bytes, only %zu remain", at, h.size, end - at);
        }
        return h;
    }

    static void checkChildCount(const AtomHeader& h, std::size_t at) {
        const std::size_t room = (h.size - kAtomHeaderBytes) / kAtomHeaderBytes;
        if (h.childCount > room) {
            malformed("Atom at offset %zu claims %u children, its %u bytes hold at most %zu", at,
                      static_cast<unsigned>(h.childCount), h.size, room);
        }
    }

    // Reads the `count` children of the atom at `parentAt` (at depth `depth`) into `parent`.
    void children(NodeId parent, std::size_t parentAt, unsigned count, int depth) {
        const std::size_t end = parentAt + readBig32(bytes_, parentAt);
        if (count > 0 && depth + 1 > kMaxAtomDepth) {
            malformed("Atom at offset %zu nests its children deeper than %d levels", parentAt, kMaxAtomDepth);
        }
        std::size_t at = parentAt + kAtomHeaderBytes;
        for (unsigned i = 0; i < count; ++i) {
            const AtomHeader h = header(at, end);
            if (tree_.atomCount() >= kMaxAtomCount) {
                malformed("Atom container holds more than %zu atoms", kMaxAtomCount);
            }
            if (h.childCount == 0) {
                tree_.appendParsed(parent, h.type, h.atomID,
                                   bytes_.subspan(at + kAtomHeaderBytes, h.size - kAtomHeaderBytes));
            } else {
                checkChildCount(h, at);
                const NodeId node = tree_.appendParsed(parent, h.type, h.atomID, {});
                children(node, at, h.childCount, depth + 1);
            }
            at += h.size;
        }
        if (at != end) {
            malformed("Atom at offset %zu has %zu bytes after its last child", parentAt, end - at);
        }
    }

    std::span<const std::uint8_t> bytes_;
    AtomTree tree_;
};

void writeAtom(const AtomTree& tree, NodeId id, std::vector<std::uint8_t>& out) {
    const AtomNode* node = tree.find(id);
    const std::size_t start = out.size();
    out.resize(start + kAtomHeaderBytes, 0);
    writeBig32(out, start + 4, node->type);
    writeBig32(out, start + 8, static_cast<std::uint32_t>(node->atomID));
    out[start + 14] = static_cast<std::uint8_t>(node->children.size() >> 8);
    out[start + 15] = static_cast<std::uint8_t>(node->children.size());
    if (node->children.empty()) {
        out.insert(out.end(), node->data.begin(), node->data.end());
    } else {
        for (NodeId child : node->children) writeAtom(tree, child, out);
    }
    writeBig32(out, start, static_cast<std::uint32_t>(out.size() - start));
}

}  // namespace

AtomTree parseAtomContainer(std::span<const std::uint8_t> bytes) {
    return Parser(bytes).parse();
}

std::vector<std::uint8_t> serialiseAtomContainer(const AtomTree& tree) {
    std::vector<std::uint8_t> out(kContainerHeaderBytes, 0);
    out.reserve(tree.serialisedSize());
    writeAtom(tree, kRootNode, out);
    return out;
}

}  // namespace quicktime_detail
