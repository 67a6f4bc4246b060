#include "QuickTime/detail/AtomTree.h"

#include <algorithm>
#include <set>

#include "QuickTime/FourCharCode.h"

namespace quicktime_detail {

namespace {

// One atom of a subtree being copied, in preorder; `parentIndex` is -1 for a top-level child.
struct PendingCopy {
    int parentIndex = -1;
    int depth = 1;  // below the target parent
    OSType type = 0;
    std::int32_t atomID = 0;
    std::vector<std::uint8_t> data;
};

void collectCopies(const AtomTree& source, NodeId node, int parentIndex, int depth, std::vector<PendingCopy>& out) {
    const AtomNode* n = source.find(node);
    if (!n) return;
    const int index = static_cast<int>(out.size());
    out.push_back({parentIndex, depth, n->type, n->atomID, n->data});
    for (NodeId child : n->children) collectCopies(source, child, index, depth + 1, out);
}

}  // namespace

AtomTree::AtomTree() {
    AtomNode root;
    root.type = fourCharCode("sean");
    root.atomID = 1;
    nodes_.emplace(kRootNode, std::move(root));
}

const AtomNode* AtomTree::find(NodeId id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

AtomNode* AtomTree::findMutable(NodeId id) {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

int AtomTree::depthOf(NodeId id) const {
    int depth = 0;
    const AtomNode* n = find(id);
    if (!n) return -1;
    while (id != kRootNode) {
        id = n->parent;
        n = find(id);
        if (!n) return -1;
        ++depth;
    }
    return depth;
}

OSStatus AtomTree::checkCanTakeChildren(NodeId parent, std::size_t topLevel, std::size_t totalNew, int deepest,
                                        std::size_t newBytes) const {
    const AtomNode* p = find(parent);
    if (!p) return invalidAtomErr;
    if (totalNew == 0) return noErr;
    // The serialised form cannot say "data and children": a leaf holding data stays a leaf.
    if (!p->data.empty()) return cannotBeLeafAtomErr;
    if (p->children.size() + topLevel > kMaxChildrenPerAtom) return memFullErr;
    if (nodes_.size() + totalNew > kMaxAtomCount) return memFullErr;
    if (depthOf(parent) + deepest > kMaxAtomDepth) return memFullErr;
    if (serialisedSize() + kAtomHeaderBytes * totalNew + newBytes > kMaxContainerBytes) return memFullErr;
    return noErr;
}

NodeId AtomTree::newNode(NodeId parent, OSType type, std::int32_t atomID) {
    const NodeId id = nextId_++;
    AtomNode node;
    node.type = type;
    node.atomID = atomID;
    node.parent = parent;
    nodes_.emplace(id, std::move(node));
    return id;
}

OSStatus AtomTree::insertChild(NodeId parent, OSType type, std::int32_t atomID, int index, NodeId& created) {
    if (const OSStatus status = checkCanTakeChildren(parent, 1, 1, 1, 0); status != noErr) return status;
    // Node ids are never reused; running out of them ends insertion for this container.
    if (nextId_ == INT32_MAX) return memFullErr;
    const AtomNode* p = find(parent);
    if (index < 0 || static_cast<std::size_t>(index) > p->children.size() + 1) return atomIndexInvalidErr;

    std::set<std::int32_t> usedIDs;
    for (NodeId child : p->children) {
        const AtomNode* c = find(child);
        if (c->type == type) usedIDs.insert(c->atomID);
    }
    if (atomID == 0) {
        atomID = 1;
        while (usedIDs.count(atomID)) ++atomID;
    } else if (usedIDs.count(atomID)) {
        return duplicateAtomTypeAndIDErr;
    }

    created = newNode(parent, type, atomID);
    auto& children = findMutable(parent)->children;
    const auto position = index == 0 ? children.end() : children.begin() + (index - 1);
    children.insert(position, created);
    return noErr;
}

OSStatus AtomTree::insertCopiesOfChildren(NodeId parent, const AtomTree& source, NodeId sourceParent) {
    const AtomNode* from = source.find(sourceParent);
    if (!from || !find(parent)) return invalidAtomErr;

    // Copied out first, so a tree may take copies of its own atoms, even of the target's subtree.
    std::vector<PendingCopy> copies;
    for (NodeId child : from->children) collectCopies(source, child, -1, 1, copies);
    std::size_t bytes = 0;
    int deepest = 0;
    for (const auto& c : copies) {
        bytes += c.data.size();
        deepest = std::max(deepest, c.depth);
    }
    const OSStatus status = checkCanTakeChildren(parent, from->children.size(), copies.size(), deepest, bytes);
    if (status != noErr) return status;
    if (static_cast<std::int64_t>(nextId_) + static_cast<std::int64_t>(copies.size()) >= INT32_MAX) return memFullErr;

    std::vector<NodeId> made(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const NodeId target =
            copies[i].parentIndex < 0 ? parent : made[static_cast<std::size_t>(copies[i].parentIndex)];
        made[i] = newNode(target, copies[i].type, copies[i].atomID);
        AtomNode* node = findMutable(made[i]);
        node->data = std::move(copies[i].data);
        dataBytes_ += node->data.size();
        findMutable(target)->children.push_back(made[i]);
    }
    return noErr;
}

NodeId AtomTree::appendParsed(NodeId parent, OSType type, std::int32_t atomID, std::span<const std::uint8_t> data) {
    const NodeId id = newNode(parent, type, atomID);
    AtomNode* node = findMutable(id);
    node->data.assign(data.begin(), data.end());
    dataBytes_ += data.size();
    findMutable(parent)->children.push_back(id);
    return id;
}

OSStatus AtomTree::setData(NodeId id, std::span<const std::uint8_t> data) {
    AtomNode* node = findMutable(id);
    if (!node || id == kRootNode) return invalidAtomErr;
    if (!node->children.empty()) return notLeafAtomErr;
    if (serialisedSize() - node->data.size() + data.size() > kMaxContainerBytes) return memFullErr;
    dataBytes_ = dataBytes_ - node->data.size() + data.size();
    node->data.assign(data.begin(), data.end());
    return noErr;
}

OSStatus AtomTree::remove(NodeId id) {
    const AtomNode* node = find(id);
    if (!node || id == kRootNode) return invalidAtomErr;

    auto& siblings = findMutable(node->parent)->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), id));

    std::vector<NodeId> pending{id};
    while (!pending.empty()) {
        const NodeId next = pending.back();
        pending.pop_back();
        const auto it = nodes_.find(next);
        pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
        dataBytes_ -= it->second.data.size();
        nodes_.erase(it);
    }
    return noErr;
}

}  // namespace quicktime_detail
