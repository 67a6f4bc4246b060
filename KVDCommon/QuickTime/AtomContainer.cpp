#include "QuickTime/AtomContainer.h"

#include <cstring>

#include "QuickTime/detail/AtomBytes.h"
#include "QuickTime/detail/AtomTree.h"

using namespace quicktime_detail;

namespace {

template <class... Args>
[[noreturn]] void fail(OSStatus status, std::string_view reason, const Args&... args) {
    ErrorException::raise(QTAtomException, status, reason, args...);
}

void check(OSStatus status, std::string_view reason) {
    if (status != noErr) fail(status, reason);
}

}  // namespace

// --- QTCocoaAtomContainer ------------------------------------------------------------------

std::shared_ptr<QTCocoaAtomContainer> QTCocoaAtomContainer::create() {
    return std::make_shared<QTCocoaAtomContainer>(Passkey{}, std::make_unique<AtomTree>());
}

std::shared_ptr<QTCocoaAtomContainer> QTCocoaAtomContainer::fromData(std::span<const std::uint8_t> bytes) {
    return std::make_shared<QTCocoaAtomContainer>(Passkey{}, std::make_unique<AtomTree>(parseAtomContainer(bytes)));
}

QTCocoaAtomContainer::QTCocoaAtomContainer(Passkey, std::unique_ptr<AtomTree> tree) : tree_(std::move(tree)) {}

// Releasing the tree frees memory only; unlike a QuickTime handle it has no failure to report.
QTCocoaAtomContainer::~QTCocoaAtomContainer() = default;

QTCocoaAtom QTCocoaAtomContainer::root() {
    return QTCocoaAtom(kRootNode, shared_from_this());
}

platform::Value::Data QTCocoaAtomContainer::asData() const {
    return serialiseAtomContainer(*tree_);
}

QTCocoaAtom QTCocoaAtomContainer::findType(QTAtomType type) {
    return *root().findDescendantOfType(type, Die::Yes);
}

QTCocoaAtom QTCocoaAtomContainer::findType(QTAtomType type, QTAtomType parentType) {
    return root().findDescendantOfType(type, parentType);
}

// --- QTCocoaAtom ---------------------------------------------------------------------------

QTCocoaAtom QTCocoaAtom::atomWithAtom(QTAtom atom, std::shared_ptr<QTCocoaAtomContainer> container) {
    return QTCocoaAtom(atom, std::move(container));
}

QTCocoaAtom::QTCocoaAtom(QTAtom atom, std::shared_ptr<QTCocoaAtomContainer> container)
    : atom_(atom), cc_(std::move(container)) {
    if (!cc_) platform::Exception::raise(platform::kInvalidArgumentException, "An atom needs a container");
}

QTAtomType QTCocoaAtom::type() const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't get atom type");
    return node->type;
}

QTAtomID QTCocoaAtom::atomID() const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't get atom id");
    return node->atomID;
}

std::uint16_t QTCocoaAtom::countChildren() const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't count child atoms");
    return static_cast<std::uint16_t>(node->children.size());
}

std::optional<QTCocoaAtom> QTCocoaAtom::parent() const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't get parent atom");
    if (isRoot()) return std::nullopt;
    return relatedAtom(node->parent);
}

QTCocoaAtomChildEnumerator QTCocoaAtom::childEnumerator() const {
    return QTCocoaAtomChildEnumerator(*this);
}

QTCocoaAtom QTCocoaAtom::relatedAtom(QTAtom atom) const {
    return QTCocoaAtom(atom, cc_);
}

std::uint32_t QTCocoaAtom::length() const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't get atom size");
    // A parent's size query fails with notLeafAtomErr, which counts as no data.
    return static_cast<std::uint32_t>(node->data.size());
}

platform::Value::Data QTCocoaAtom::getData() const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't get atom data");
    if (!node->children.empty() || isRoot()) fail(notLeafAtomErr, "Can't get atom data");
    return node->data;
}

void QTCocoaAtom::setData(std::span<const std::uint8_t> bytes) const {
    check(tree().setData(atom_, bytes), "Can't set atom data");
}

QTCocoaAtom QTCocoaAtom::addChildType(QTAtomType type, QTAtomID atomID, int index) const {
    NodeId created = kRootNode;
    check(tree().insertChild(atom_, type, atomID, index, created), "Can't add atom");
    return relatedAtom(created);
}

void QTCocoaAtom::insertChildren(QTCocoaAtomContainer& source) const {
    check(tree().insertCopiesOfChildren(atom_, *source.tree_, kRootNode), "Can't add atom");
}

void QTCocoaAtom::remove() const {
    check(tree().remove(atom_), "Can't remove atom");
}

std::optional<QTCocoaAtom> QTCocoaAtom::findChildOfType(QTAtomType type) const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't find child atom");
    for (NodeId child : node->children) {
        if (tree().find(child)->type == type) return relatedAtom(child);
    }
    return std::nullopt;
}

std::optional<QTCocoaAtom> QTCocoaAtom::findChildOfType(QTAtomType type, QTAtomID atomID) const {
    const AtomNode* node = tree().find(atom_);
    if (!node) fail(invalidAtomErr, "Can't find child atom");
    for (NodeId child : node->children) {
        const AtomNode* c = tree().find(child);
        if (c->type == type && c->atomID == atomID) return relatedAtom(child);
    }
    return std::nullopt;
}

std::optional<QTCocoaAtom> QTCocoaAtom::findDescendantOfType(QTAtomType type, Die die) const {
    if (type == 0) return *this;
    if (auto child = findChildOfType(type)) return child;
    // The tree's depth limit bounds this recursion.
    auto children = childEnumerator();
    while (auto child = children.nextObject(die)) {
        if (auto found = child->findDescendantOfType(type, Die::No)) return found;
    }
    if (die == Die::Yes) fail(cannotFindAtomErr, "Can't find descendant atom");
    return std::nullopt;
}

QTCocoaAtom QTCocoaAtom::findDescendantOfType(QTAtomType type, QTAtomType parentType) const {
    const QTCocoaAtom parentAtom = *findDescendantOfType(parentType, Die::Yes);
    auto child = parentAtom.findChildOfType(type);
    if (!child) fail(cannotFindAtomErr, "Can't find descendant atom");
    return *child;
}

QTCocoaAtom QTCocoaAtom::addChildType(QTAtomType type) const {
    return addChildType(type, 0, 0);
}

QTCocoaAtom QTCocoaAtom::addChildTypeOSType(QTAtomType type, OSType code) const {
    QTCocoaAtom child = addChildType(type);
    child.setOSType(code);
    return child;
}

QTCocoaAtom QTCocoaAtom::addChildTypeIntData(QTAtomType type, std::uint32_t value, int length) const {
    QTCocoaAtom child = addChildType(type);
    child.setInt(value, length);
    return child;
}

void QTCocoaAtom::setOSType(OSType code) const {
    std::uint8_t bytes[sizeof code];
    std::memcpy(bytes, &code, sizeof code);
    setData(bytes);
}

OSType QTCocoaAtom::getOSType() const {
    const auto data = getData();
    if (data.size() != sizeof(OSType)) fail(paramErr, "Atom doesn't contain OSType");
    OSType code = 0;
    std::memcpy(&code, data.data(), sizeof code);
    return code;
}

void QTCocoaAtom::setInt(std::uint32_t value, int length) const {
    if (length < 1 || length > 4) fail(paramErr, "Bad data length: %d", length);
    const std::uint8_t big[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    setData(std::span<const std::uint8_t>(big + (4 - length), static_cast<std::size_t>(length)));
}

void QTCocoaAtom::setInt(std::uint32_t value) const {
    setInt(value, static_cast<int>(length()));
}

std::uint32_t QTCocoaAtom::getInt() const {
    const auto data = getData();
    if (data.empty() || data.size() > 4) fail(paramErr, "Bad data length: %d", static_cast<int>(data.size()));
    std::uint32_t value = 0;
    for (std::uint8_t byte : data) value = (value << 8) | byte;
    return value;
}

// --- QTCocoaAtomChildEnumerator -----------------------------------------------------------

QTCocoaAtomChildEnumerator::QTCocoaAtomChildEnumerator(QTCocoaAtom parent) : pp_(std::move(parent)) {}

std::optional<QTCocoaAtom> QTCocoaAtomChildEnumerator::nextObject(Die die) {
    const AtomNode* parent = pp_.tree().find(pp_.qtAtom());
    std::size_t next = 0;
    bool ok = parent != nullptr;
    if (ok && lastChild_ != 0) {
        const auto& children = parent->children;
        if (lastIndex_ >= children.size() || children[lastIndex_] != lastChild_) {
            // Siblings before it changed; look it up again.
            lastIndex_ = children.size();
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (children[i] == lastChild_) lastIndex_ = i;
            }
        }
        ok = lastIndex_ < children.size();
        next = lastIndex_ + 1;
    }
    if (!ok) {
        if (die == Die::Yes) fail(invalidAtomErr, "Can't get next child atom");
        return std::nullopt;
    }
    if (next >= parent->children.size()) return std::nullopt;
    lastIndex_ = next;
    lastChild_ = parent->children[next];
    return pp_.relatedAtom(lastChild_);
}
