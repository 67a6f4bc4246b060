#pragma once
// Atom containers as objects: trees of typed, numbered atoms, each leaf holding bytes, kept in
// QuickTime's atom-container byte layout when serialised (compression and export settings are
// stored that way). A container is parsed into a tree once; an atom handle (`QTCocoaAtom`)
// names a node of that tree, so it stays valid while atoms elsewhere are inserted or removed,
// and a handle to a removed atom raises on use. Byte offsets exist only in `asData()`.
//
// Threads: not shared. A container, its atom handles and enumerators belong to one thread at a
// time; there is no locking inside.
//
// Failures raise ErrorException named QTAtomException carrying a QuickTime status: -2101 an atom
// that was searched for is missing, -2102 the atom is not a leaf, -2104 an index is out of range,
// -2105 the type and id are taken, -2106 the atom was removed (or is the root where an atom is
// needed), -2107 the bytes are not a well-formed container, -2109 a leaf holding data cannot
// take children, -108 a container limit would be exceeded, -50 a value of the wrong length.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KVDCommonTiger/ErrorException.h"
#include "KVDCommonTiger/StringAdditions.h"
#include "foundation/Value.h"

namespace quicktime_detail {
class AtomTree;
}

// An atom as callers see it: a stable node number within its container; 0 is the root.
using QTAtom = std::int32_t;
using QTAtomID = std::int32_t;
using QTAtomType = OSType;

class QTCocoaAtom;
class QTCocoaAtomChildEnumerator;

// Whether a search or enumeration that finds nothing raises (Yes) or answers none (No).
enum class Die : bool { No = false, Yes = true };

class QTCocoaAtomContainer : public platform::Object, public std::enable_shared_from_this<QTCocoaAtomContainer> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr const char* kClassName = "QTCocoaAtomContainer";

    // An empty container: the root atom alone.
    static std::shared_ptr<QTCocoaAtomContainer> create();
    // A container read from outside bytes (a copy is kept); malformed bytes raise with -2107.
    static std::shared_ptr<QTCocoaAtomContainer> fromData(std::span<const std::uint8_t> bytes);

    QTCocoaAtomContainer(Passkey, std::unique_ptr<quicktime_detail::AtomTree> tree);
    ~QTCocoaAtomContainer() override;
    QTCocoaAtomContainer(const QTCocoaAtomContainer&) = delete;
    QTCocoaAtomContainer& operator=(const QTCocoaAtomContainer&) = delete;

    std::string className() const override { return kClassName; }

    QTCocoaAtom root();
    // The container's bytes in the atom-container layout.
    platform::Value::Data asData() const;

    // Search (Easy): the root's findDescendantOfType(type, Die::Yes), and the child of type
    // `type` of the first descendant of type `parentType`.
    QTCocoaAtom findType(QTAtomType type);
    QTCocoaAtom findType(QTAtomType type, QTAtomType parentType);

    // Dump: the readable text of the container (AtomContainerDumper.h).
    std::string dumpSettings();

private:
    friend class QTCocoaAtom;
    friend class QTCocoaAtomChildEnumerator;

    std::unique_ptr<quicktime_detail::AtomTree> tree_;
};

// A handle to one atom; copying it copies the handle. Keeps its container alive.
class QTCocoaAtom {
public:
    static QTCocoaAtom atomWithAtom(QTAtom atom, std::shared_ptr<QTCocoaAtomContainer> container);
    QTCocoaAtom(QTAtom atom, std::shared_ptr<QTCocoaAtomContainer> container);

    const std::shared_ptr<QTCocoaAtomContainer>& container() const { return cc_; }
    QTAtom qtAtom() const { return atom_; }
    bool isRoot() const { return atom_ == 0; }

    // The root answers 'sean' and 1, as its serialised header says.
    QTAtomType type() const;
    QTAtomID atomID() const;

    std::uint16_t countChildren() const;
    bool isLeaf() const { return countChildren() == 0; }
    // None for the root.
    std::optional<QTCocoaAtom> parent() const;
    QTCocoaAtomChildEnumerator childEnumerator() const;
    // Another atom of the same container.
    QTCocoaAtom relatedAtom(QTAtom atom) const;

    // The data size; a parent answers 0.
    std::uint32_t length() const;
    platform::Value::Data getData() const;
    void setData(std::span<const std::uint8_t> bytes) const;

    // Inserts an empty child. `atomID` 0 takes the smallest positive id unused among the
    // children of that type; `index` is the 1-based position among all children, 0 appends.
    QTCocoaAtom addChildType(QTAtomType type, QTAtomID atomID, int index) const;
    // Appends deep copies of all children of `source`'s root (which may be this container).
    void insertChildren(QTCocoaAtomContainer& source) const;
    void remove() const;

    // Finding
    std::optional<QTCocoaAtom> findChildOfType(QTAtomType type) const;
    std::optional<QTCocoaAtom> findChildOfType(QTAtomType type, QTAtomID atomID) const;
    // Depth first: type 0 answers the receiver; then a direct child of the type; then each
    // child's own search in order. Nothing found: -2101 with Die::Yes, else none.
    std::optional<QTCocoaAtom> findDescendantOfType(QTAtomType type, Die die) const;
    // The direct child of type `type` of the first descendant of type `parentType`; -2101 when
    // either is missing.
    QTCocoaAtom findDescendantOfType(QTAtomType type, QTAtomType parentType) const;

    // Easy: children with identifier 0 at index 0 (appended), with or without a value.
    QTCocoaAtom addChildType(QTAtomType type) const;
    QTCocoaAtom addChildTypeOSType(QTAtomType type, OSType code) const;
    QTCocoaAtom addChildTypeIntData(QTAtomType type, std::uint32_t value, int length) const;
    // A code is stored in the host's byte order, unlike every other number in a container:
    // stored settings depend on it.
    void setOSType(OSType code) const;
    OSType getOSType() const;
    // The last `length` (1 to 4) bytes of the value as a big-endian 32-bit number.
    void setInt(std::uint32_t value, int length) const;
    // With the atom's present length.
    void setInt(std::uint32_t value) const;
    // The data (1 to 4 bytes) as a big-endian unsigned number.
    std::uint32_t getInt() const;

    bool operator==(const QTCocoaAtom& other) const { return cc_ == other.cc_ && atom_ == other.atom_; }

private:
    friend class QTCocoaAtomChildEnumerator;
    quicktime_detail::AtomTree& tree() const { return *cc_->tree_; }

    QTAtom atom_ = 0;
    std::shared_ptr<QTCocoaAtomContainer> cc_;
};

// The children of one atom in container order. Holds its parent, so its container too.
class QTCocoaAtomChildEnumerator {
public:
    explicit QTCocoaAtomChildEnumerator(QTCocoaAtom parent);

    // The child after the last one handed out, or none after the last child (and from then on,
    // while no child is appended). When the parent or the last child handed out was removed in
    // the meantime: -2106 with Die::Yes, none with Die::No.
    std::optional<QTCocoaAtom> nextObject(Die die);
    std::optional<QTCocoaAtom> nextObject() { return nextObject(Die::Yes); }

private:
    QTCocoaAtom pp_;
    QTAtom lastChild_ = 0;       // 0 before the first
    std::size_t lastIndex_ = 0;  // where lastChild_ was in the child list; a hint only
};
