#pragma once
// Private to the atom-container classes. The serialised atom container, all fields big-endian:
//
//   container header  10 bytes reserved (0), 2 bytes lock count (0)
//   atom header       4 size (header, data and children), 4 type, 4 atom id,
//                     2 reserved (0), 2 child count, 4 reserved (0)
//
// followed by the root atom, type 'sean' and id 1, whose children are the container's atoms.
// An atom with a child count of 0 is a leaf whose data is the rest of its size; any other
// atom's size is exactly its header plus its children.

#include <cstdint>
#include <span>
#include <vector>

#include "QuickTime/detail/AtomTree.h"

namespace quicktime_detail {

// Reads outside bytes. Every size, child count and the nesting depth are checked against the
// bytes that remain and the tree's limits; malformed bytes raise ErrorException QTAtomException
// with invalidAtomContainerErr and a reason naming the offset at fault. Reserved fields and the
// lock count are ignored; trailing bytes after the root atom are refused.
AtomTree parseAtomContainer(std::span<const std::uint8_t> bytes);

// The tree's bytes; the tree's limits keep every size within 32 bits.
std::vector<std::uint8_t> serialiseAtomContainer(const AtomTree& tree);

}  // namespace quicktime_detail
