#pragma once
// Private to platform/foundation (the unarchiver and the property-list reader). Checks the bytes of a binary property
// list ("bplist00") before libplist parses them: libplist 2.2's parser recurses without a depth limit, copies a shared
// object into every place that refers to it, and trusts lengths it reads. The scan walks the object graph with an
// explicit stack, so hostile input cannot exhaust the stack here either.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::detail {

struct BinaryPlistScanLimits {
    std::size_t maximumBytes = 0;    // the whole input
    std::size_t maximumDepth = 0;    // containers nested, the top object counting as one
    std::size_t maximumObjects = 0;  // entries of the offset table
    // libplist builds one node per reference and copies strings and data into each; the tree
    // it builds may hold at most this many times maximumObjects nodes and maximumBytes bytes.
    std::size_t expansionFactor = 4;
};

struct BinaryPlistShape {
    std::uint64_t objectCount = 0;    // entries of the offset table
    std::uint64_t depth = 0;          // deepest nesting reachable from the top object
    std::uint64_t expandedNodes = 0;  // nodes of the parsed tree
    std::uint64_t expandedBytes = 0;  // string, data and scalar bytes of the parsed tree
};

// Raises NSInvalidUnarchiveOperationException naming the first fault found: truncated data, a
// wrong header, a trailer or offset table that does not fit, an object or a length outside the
// data, a count larger than the bytes that could hold it, an unsupported marker, a reference
// out of range, a dictionary key that is not a string, a reference cycle, or a limit exceeded.
BinaryPlistShape scanBinaryPlist(std::span<const std::uint8_t> data, const BinaryPlistScanLimits& limits);

}  // namespace platform::detail
