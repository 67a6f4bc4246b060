#pragma once
// Private to the atom-container classes. The in-memory form of an atom container: a table of
// nodes keyed by a stable node id (0 is the root), each with its type, atom id, parent and
// ordered children, or, for a leaf, its data. Byte offsets exist only in the serialised form
// (AtomBytes.h), so a node id stays valid across inserts and removals elsewhere in the tree.
//
// Operations answer a QuickTime status instead of raising, so that each public wrapper raises
// with its own reason text. The limits below hold for every tree, built or parsed, so anything
// we serialise can be read back.
//
// Threads: none of its own; owned by one container object and used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "KVDCommonTiger/ErrorException.h"
#include "KVDCommonTiger/StringAdditions.h"

namespace quicktime_detail {

using NodeId = std::int32_t;
inline constexpr NodeId kRootNode = 0;

// QuickTime status codes the atom calls answer.
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus memFullErr = -108;
inline constexpr OSStatus cannotFindAtomErr = -2101;
inline constexpr OSStatus notLeafAtomErr = -2102;
inline constexpr OSStatus atomIndexInvalidErr = -2104;
inline constexpr OSStatus duplicateAtomTypeAndIDErr = -2105;
inline constexpr OSStatus invalidAtomErr = -2106;
inline constexpr OSStatus invalidAtomContainerErr = -2107;
inline constexpr OSStatus cannotBeLeafAtomErr = -2109;

// Limits of every container: the root is at depth 0 and counts as one atom. They bound what a
// parse of outside bytes may allocate and how deep the recursive walks go.
inline constexpr int kMaxAtomDepth = 64;
inline constexpr std::size_t kMaxAtomCount = 65536;
inline constexpr std::size_t kMaxContainerBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxChildrenPerAtom = 0xFFFF;  // the header's child count is 16 bits

// Serialised sizes: the container header and each atom's header.
inline constexpr std::size_t kContainerHeaderBytes = 12;
inline constexpr std::size_t kAtomHeaderBytes = 20;

struct AtomNode {
    OSType type = 0;
    std::int32_t atomID = 0;
    NodeId parent = kRootNode;
    std::vector<NodeId> children;
    std::vector<std::uint8_t> data;  // empty for a parent; a leaf may hold none
};

class AtomTree {
public:
    // The root alone: type 'sean', id 1, as the serialised form writes it.
    AtomTree();

    // The node, or null when it was removed (or never existed).
    const AtomNode* find(NodeId id) const;

    // Inserts an empty child. `atomID` 0 takes the smallest positive id unused among the
    // parent's children of that type; another id must be unused among them. `index` is the
    // 1-based position in the parent's child list; 0 appends.
    OSStatus insertChild(NodeId parent, OSType type, std::int32_t atomID, int index, NodeId& created);
    // Appends a deep copy of every child of `sourceParent` in `source` (which may be this tree,
    // even the target's own subtree) under `parent`, keeping types, ids and data. All or nothing.
    OSStatus insertCopiesOfChildren(NodeId parent, const AtomTree& source, NodeId sourceParent);
    // For the parser, which checks the limits itself: appends a node as it was read.
    NodeId appendParsed(NodeId parent, OSType type, std::int32_t atomID, std::span<const std::uint8_t> data);

    OSStatus setData(NodeId id, std::span<const std::uint8_t> data);
    // Removes the node and its whole subtree; their ids never come back.
    OSStatus remove(NodeId id);

    int depthOf(NodeId id) const;
    std::size_t atomCount() const { return nodes_.size(); }
    // The byte count of the serialised container.
    std::size_t serialisedSize() const { return kContainerHeaderBytes + kAtomHeaderBytes * nodes_.size() + dataBytes_; }

private:
    AtomNode* findMutable(NodeId id);
    // Whether `parent` can take `topLevel` new children carrying `totalNew` atoms in all, the
    // deepest `deepest` levels below it, with `newBytes` of data.
    OSStatus checkCanTakeChildren(NodeId parent, std::size_t topLevel, std::size_t totalNew, int deepest,
                                  std::size_t newBytes) const;
    NodeId newNode(NodeId parent, OSType type, std::int32_t atomID);

    std::unordered_map<NodeId, AtomNode> nodes_;
    NodeId nextId_ = 1;
    std::size_t dataBytes_ = 0;
};

}  // namespace quicktime_detail
