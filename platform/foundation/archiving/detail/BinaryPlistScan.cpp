#include "foundation/archiving/detail/BinaryPlistScan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/archiving/KeyedUnarchiver.h"

namespace platform::detail {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

template <class... Args>
[[noreturn]] void fail(std::string_view reason, const Args&... args) {
    Exception::raise(kInvalidUnarchiveOperationException, reason, args...);
}

std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
    return value;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

struct Trailer {
    std::size_t offsetSize = 0;
    std::size_t refSize = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t topObject = 0;
    std::uint64_t offsetTableOffset = 0;
};

// What the scan needs of one object: where its references are and what it weighs.
struct ObjectInfo {
    std::uint64_t refsOffset = 0;
    std::uint64_t refCount = 0;  // a dictionary's keys, then its values
    std::uint64_t payloadBytes = 0;
    bool isDictionary = false;
};

class Scanner {
public:
    Scanner(std::span<const std::uint8_t> data, const BinaryPlistScanLimits& limits) : data_(data), limits_(limits) {}

    BinaryPlistShape run() {
        readTrailer();
        readOffsetTable();
        walk();
        BinaryPlistShape shape;
        shape.objectCount = trailer_.objectCount;
        const auto top = static_cast<std::size_t>(trailer_.topObject);
        shape.depth = height_[top];
        shape.expandedNodes = nodes_[top];
        shape.expandedBytes = bytes_[top];
        return shape;
    }

private:
    void readTrailer() {
        const std::size_t size = data_.size();
        if (size > limits_.maximumBytes) {
            fail("The archive of %zu bytes exceeds the limit of %zu bytes", size, limits_.maximumBytes);
        }
        if (size == 0) fail("The archive is empty");
        if (size < kHeaderSize + kTrailerSize)
            fail("Truncated data: %zu bytes cannot hold a binary property list", size);
        if (std::memcmp(data_.data(), "bplist00", kHeaderSize) != 0) {
            fail("Not a binary property list (no \"bplist00\" header)");
        }
        const std::uint8_t* t = data_.data() + size - kTrailerSize;
        trailer_.offsetSize = t[6];
        trailer_.refSize = t[7];
        trailer_.objectCount = readBigEndian(t + 8, 8);
        trailer_.topObject = readBigEndian(t + 16, 8);
        trailer_.offsetTableOffset = readBigEndian(t + 24, 8);
        if (trailer_.offsetSize < 1 || trailer_.offsetSize > 8 || trailer_.refSize < 1 || trailer_.refSize > 8) {
            fail("Truncated or damaged data: the trailer gives offset size %zu and reference size %zu",
                 trailer_.offsetSize, trailer_.refSize);
        }
        if (trailer_.objectCount == 0) fail("Truncated or damaged data: the trailer counts no objects");
        if (trailer_.objectCount > limits_.maximumObjects) {
            fail("The archive holds %llu objects, more than the limit of %zu", trailer_.objectCount,
                 limits_.maximumObjects);
        }
        if (trailer_.topObject >= trailer_.objectCount) {
            fail("Truncated or damaged data: top object %llu of %llu", trailer_.topObject, trailer_.objectCount);
        }
        const std::uint64_t tableEnd = size - kTrailerSize;
        if (trailer_.offsetTableOffset < kHeaderSize || trailer_.offsetTableOffset > tableEnd ||
            trailer_.objectCount > (tableEnd - trailer_.offsetTableOffset) / trailer_.offsetSize) {
            fail("Truncated or damaged data: the offset table lies outside the data");
        }
    }

    // Objects must lie between the header and the offset table. libplist reads some fields of
    // three, five, six or seven bytes as eight, so keeping objects clear of the table and the
    // trailer keeps those reads inside the buffer.
    void readOffsetTable() {
        const auto count = static_cast<std::size_t>(trailer_.objectCount);
        offsets_.resize(count);
        const std::uint8_t* table = data_.data() + trailer_.offsetTableOffset;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t offset = readBigEndian(table + i * trailer_.offsetSize, trailer_.offsetSize);
            if (offset < kHeaderSize || offset >= trailer_.offsetTableOffset) {
                fail("Truncated or damaged data: object %zu lies outside the data", i);
            }
            offsets_[i] = offset;
        }
    }

    ObjectInfo readObject(std::uint64_t index) const {
        const std::uint64_t end = trailer_.offsetTableOffset;
        std::uint64_t pos = offsets_[static_cast<std::size_t>(index)];
        const std::uint8_t marker = data_[static_cast<std::size_t>(pos++)];
        const unsigned type = marker >> 4;
        const unsigned info = marker & 0x0F;
        auto need = [&](std::uint64_t bytes) {
            if (bytes > end - pos) fail("Truncated data: object %llu runs past the end of its data", index);
        };
        auto unsupported = [&]() -> ObjectInfo {
            fail("Unsupported binary property list marker 0x%02x at object %llu", marker, index);
        };
        auto readLength = [&]() -> std::uint64_t {
            if (info != 0x0F) return info;
            need(1);
            const std::uint8_t lengthMarker = data_[static_cast<std::size_t>(pos++)];
            if ((lengthMarker >> 4) != 0x1 || (lengthMarker & 0x0F) > 3) {
                fail("Damaged data: object %llu has a malformed length", index);
            }
            const std::size_t lengthSize = std::size_t{1} << (lengthMarker & 0x0F);
            need(lengthSize);
            const std::uint64_t length = readBigEndian(data_.data() + pos, lengthSize);
            pos += lengthSize;
            return length;
        };
        // libplist 2.2 asserts (and aborts) when a key's length disagrees with strlen.
        auto nulInString = [&]() { fail("Damaged data: string object %llu contains a NUL character", index); };
        auto tooMany = [&](std::uint64_t count) {
            fail("Damaged data: object %llu claims a count of %llu, more than its %llu bytes can hold", index, count,
                 end - pos);
        };

        ObjectInfo object;
        switch (type) {
            case 0x0:
                if (marker != 0x08 && marker != 0x09) return unsupported();
                object.payloadBytes = 1;
                break;
            case 0x1:  // integer of 1, 2, 4, 8 or 16 bytes
                if (info > 4) return unsupported();
                object.payloadBytes = std::uint64_t{1} << info;
                need(object.payloadBytes);
                break;
            case 0x2:  // real of 4 or 8 bytes
                if (info != 2 && info != 3) return unsupported();
                object.payloadBytes = std::uint64_t{1} << info;
                need(object.payloadBytes);
                break;
            case 0x3:  // date, a real of 8 bytes
                if (info != 3) return unsupported();
                object.payloadBytes = 8;
                need(8);
                break;
            case 0x4:    // data
            case 0x5: {  // ASCII string
                const std::uint64_t length = readLength();
                if (length > end - pos) tooMany(length);
                object.payloadBytes = length;
                if (type == 0x5 && std::memchr(data_.data() + pos, 0, static_cast<std::size_t>(length))) nulInString();
                break;
            }
            case 0x6: {  // UTF-16 string, counted in code units
                const std::uint64_t length = readLength();
                if (length > (end - pos) / 2) tooMany(length);
                object.payloadBytes = length * 2;
                for (std::uint64_t i = 0; i < length; ++i) {
                    if (data_[static_cast<std::size_t>(pos + 2 * i)] == 0 &&
                        data_[static_cast<std::size_t>(pos + 2 * i + 1)] == 0) {
                        nulInString();
                    }
                }
                break;
            }
            case 0x8:  // UID of 1 to 8 bytes
                if (info > 7) return unsupported();
                object.payloadBytes = info + 1;
                need(object.payloadBytes);
                break;
            case 0xA:
            case 0xD: {
                object.isDictionary = type == 0xD;
                const std::uint64_t count = readLength();
                const std::uint64_t perEntry = trailer_.refSize * (object.isDictionary ? 2 : 1);
                if (count > (end - pos) / perEntry) tooMany(count);
                object.refsOffset = pos;
                object.refCount = count * (object.isDictionary ? 2 : 1);
                break;
            }
            default:
                return unsupported();
        }
        return object;
    }

    struct Frame {
        std::uint64_t index;
        ObjectInfo object;
        std::uint64_t nextRef = 0;
        std::uint64_t nodes = 1;
        std::uint64_t bytes = 0;
        std::uint32_t childHeight = 0;
    };

    void open(std::uint64_t index) {
        if (stack_.size() + 1 > limits_.maximumDepth) {
            fail("The archive nests deeper than the limit of %zu levels", limits_.maximumDepth);
        }
        Frame frame{index, readObject(index)};
        frame.bytes = frame.object.payloadBytes;
        state_[static_cast<std::size_t>(index)] = State::Open;
        stack_.push_back(frame);
    }

    // Adds a finished object below the frame on top of the stack.
    void addChild(std::uint64_t child) {
        const auto c = static_cast<std::size_t>(child);
        if (stack_.size() + height_[c] > limits_.maximumDepth) {
            fail("The archive nests deeper than the limit of %zu levels", limits_.maximumDepth);
        }
        Frame& parent = stack_.back();
        parent.nodes = saturatingAdd(parent.nodes, nodes_[c]);
        parent.bytes = saturatingAdd(parent.bytes, bytes_[c]);
        parent.childHeight = std::max(parent.childHeight, height_[c]);
        if (parent.nodes > nodeLimit_) {
            fail("The archive expands to more than %llu objects (limit %zu objects)", nodeLimit_,
                 limits_.maximumObjects);
        }
        if (parent.bytes > byteLimit_) {
            fail("The archive expands to more than %llu bytes (limit %zu bytes)", byteLimit_, limits_.maximumBytes);
        }
    }

    std::uint64_t readRef(const Frame& frame, std::uint64_t ref) const {
        const std::uint64_t at = frame.object.refsOffset + ref * trailer_.refSize;
        const std::uint64_t target = readBigEndian(data_.data() + at, trailer_.refSize);
        if (target >= trailer_.objectCount) {
            fail("Damaged data: object %llu refers to object %llu of %llu", frame.index, target, trailer_.objectCount);
        }
        return target;
    }

    // Post-order walk from the top object with an explicit stack: depth, cycles and the size of
    // the tree libplist will build (shared objects counted once per reference).
    void walk() {
        const auto count = static_cast<std::size_t>(trailer_.objectCount);
        state_.assign(count, State::New);
        height_.assign(count, 0);
        nodes_.assign(count, 0);
        bytes_.assign(count, 0);
        const auto factor = static_cast<std::uint64_t>(limits_.expansionFactor);
        nodeLimit_ = saturatingMultiply(limits_.maximumObjects, factor);
        byteLimit_ = saturatingMultiply(limits_.maximumBytes, factor);

        open(trailer_.topObject);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.nextRef < frame.object.refCount) {
                const std::uint64_t ref = frame.nextRef++;
                const std::uint64_t child = readRef(frame, ref);
                if (frame.object.isDictionary && ref < frame.object.refCount / 2) {
                    const unsigned keyType =
                        data_[static_cast<std::size_t>(offsets_[static_cast<std::size_t>(child)])] >> 4;
                    if (keyType != 0x5 && keyType != 0x6) {
                        fail("Damaged data: dictionary %llu has a key that is not a string", frame.index);
                    }
                }
                switch (state_[static_cast<std::size_t>(child)]) {
                    case State::Open:
                        fail("Damaged data: object %llu contains itself (a reference cycle)", child);
                    case State::Done:
                        addChild(child);
                        break;
                    case State::New:
                        open(child);
                        break;  // `frame` is not used after the push
                }
                continue;
            }
            const Frame done = frame;
            stack_.pop_back();
            const auto i = static_cast<std::size_t>(done.index);
            state_[i] = State::Done;
            height_[i] = done.childHeight + 1;
            nodes_[i] = done.nodes;
            bytes_[i] = done.bytes;
            if (!stack_.empty()) addChild(done.index);
        }
    }

    enum class State : std::uint8_t { New, Open, Done };

    std::span<const std::uint8_t> data_;
    BinaryPlistScanLimits limits_;
    Trailer trailer_;
    std::uint64_t nodeLimit_ = 0;
    std::uint64_t byteLimit_ = 0;
    std::vector<std::uint64_t> offsets_;
    std::vector<State> state_;
    std::vector<std::uint32_t> height_;
    std::vector<std::uint64_t> nodes_;
    std::vector<std::uint64_t> bytes_;
    std::vector<Frame> stack_;
};

}  // namespace

BinaryPlistShape scanBinaryPlist(std::span<const std::uint8_t> data, const BinaryPlistScanLimits& limits) {
    return Scanner(data, limits).run();
}

}  // namespace platform::detail
