#include "QuickTime/AtomContainerDumper.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "QuickTime/FourCharCode.h"
#include "foundation/Format.h"

namespace {

// --- Codec names ---------------------------------------------------------------------------

std::mutex codecLookupMutex;
CodecNameLookup codecLookup;  // guarded by codecLookupMutex; empty means the default

std::string defaultCodecName(std::uint32_t codec) {
    return codec == 0 ? "NULL" : printableOSType(codec);
}

// --- Reading atom data (every number big-endian; callers have checked the length) -----------

std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
    return (static_cast<std::uint32_t>(d[at]) << 24) | (static_cast<std::uint32_t>(d[at + 1]) << 16) |
           (static_cast<std::uint32_t>(d[at + 2]) << 8) | static_cast<std::uint32_t>(d[at + 3]);
}

std::int32_t s32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::int32_t>(u32(d, at));
}

double signedFixed(std::span<const std::uint8_t> d, std::size_t at) {
    return s32(d, at) / 65536.0;
}
double unsignedFixed(std::span<const std::uint8_t> d, std::size_t at) {
    return u32(d, at) / 65536.0;
}

const char* yesNo(std::uint8_t flag) {
    return flag ? "yes" : "no";
}

using Table = std::unordered_map<QTAtomType, QTAtomFormatterEntry>;

void RegisterAtomFormatter(Table& table, const char (&type)[5], const char* name, std::size_t minimumLength,
                           QTAtomFormatterEntry::Formatter formatter) {
    table.insert_or_assign(fourCharCode(type), QTAtomFormatterEntry(std::move(formatter), name, minimumLength));
}

using Data = std::span<const std::uint8_t>;
using platform::format;

std::string unsigned32(Data d, const char* label) {
    return format("%s: %u", label, u32(d, 0));
}
std::string hex32(Data d, const char* label) {
    return format("%s: %#04x", label, u32(d, 0));
}
std::string fixed16Dot16(Data d, const char* label) {
    return format("%s: %.2f", label, unsignedFixed(d, 0));
}
std::string unsigned16(Data d, const char* label) {
    return format("%s: %hu", label, u16(d, 0));
}
std::string letters(Data d, const char* label) {
    return format("%s: %@", label, stringWithOSType(u32(d, 0)));
}

Table buildTable() {
    Table t;
    RegisterAtomFormatter(t, "sptl", nullptr, 14, [](Data d, const char*) {
        return format("codecType: %@, codec: %@, depth: %hd, quality: %#x", stringWithOSType(u32(d, 0)),
                      codecComponentName(u32(d, 4)), static_cast<std::int16_t>(u16(d, 8)), u32(d, 10));
    });
    RegisterAtomFormatter(t, "tprl", nullptr, 12, [](Data d, const char*) {
        return format("quality: %#x, frame rate: %.3f, key frame rate: %d", u32(d, 0), signedFixed(d, 4), s32(d, 8));
    });
    RegisterAtomFormatter(t, "drat", nullptr, 16, [](Data d, const char*) {
        return format("data rate: %d, frame duration: %d, min sptl qual: %#x, min tprl qual: %#x", s32(d, 0), s32(d, 4),
                      u32(d, 8), u32(d, 12));
    });
    RegisterAtomFormatter(t, "psfr", "partial sync frame interval", 4, unsigned32);
    RegisterAtomFormatter(t, "bfra", "reorder frames", 1,
                          [](Data d, const char* label) { return format("%s: %s", label, yesNo(d[0])); });
    RegisterAtomFormatter(t, "mpes", nullptr, 2, [](Data d, const char*) {
        return format("multi-pass: %s, max passes: %d", yesNo(d[0]), static_cast<int>(d[1]));
    });
    RegisterAtomFormatter(t, "ends", nullptr, 2, [](Data d, const char*) {
        return format("frames before: %s, frames after: %s", yesNo(d[0]), yesNo(d[1]));
    });
    RegisterAtomFormatter(t, "cflg", "codec flags", 2,
                          [](Data d, const char* label) { return format("%s: %#04hx", label, u16(d, 0)); });
    RegisterAtomFormatter(t, "cmfr", "codec manufacturer", 4, [](Data d, const char* label) {
        return format("%s: %@", label, printableOSType(u32(d, 0)));
    });
    // Pointer-sized: 4 bytes from 32-bit writers, 8 from 64-bit ones; read as one big-endian
    // number of the data's own length, at most 8 bytes.
    RegisterAtomFormatter(t, "clut", "color table", 4, [](Data d, const char* label) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(d.size(), 8); ++i) value = (value << 8) | d[i];
        return value == 0 ? format("%s: NULL", label) : format("%s: %#08x", label, value);
    });
    RegisterAtomFormatter(t, "vers", "component version", 4, [](Data d, const char* label) {
        return format("%s: %d.%d", label, static_cast<int>(u16(d, 0)), static_cast<int>(u16(d, 2)));
    });
    RegisterAtomFormatter(t, "wdth", "width", 4, fixed16Dot16);
    RegisterAtomFormatter(t, "hegt", "height", 4, fixed16Dot16);
    RegisterAtomFormatter(t, "iwdt", "dest width", 4, unsigned32);
    RegisterAtomFormatter(t, "ihgt", "dest height", 4, unsigned32);
    RegisterAtomFormatter(t, "scam", "scaling mode", 4, letters);
    RegisterAtomFormatter(t, "ssct", "compression", 4, letters);
    RegisterAtomFormatter(t, "ssrt", "sample rate", 4, fixed16Dot16);
    RegisterAtomFormatter(t, "ssss", "sample size", 2, unsigned16);
    RegisterAtomFormatter(t, "sscc", "channels", 2, unsigned16);
    RegisterAtomFormatter(t, "ftyp", "file type", 4, letters);
    RegisterAtomFormatter(t, "envi", "video format", 4, letters);
    RegisterAtomFormatter(t, "enso", "audio format", 4, letters);
    RegisterAtomFormatter(t, "conf", "preset", 4, letters);
    RegisterAtomFormatter(t, "arat", "audio data rate", 4, unsigned32);
    RegisterAtomFormatter(t, "chan", "audio channels", 4, unsigned32);
    RegisterAtomFormatter(t, "asrt", "audio sample rate", 4, fixed16Dot16);
    RegisterAtomFormatter(t, "aqlt", "audio quality", 4, hex32);
    RegisterAtomFormatter(t, "base", "component subtype", 4, unsigned32);
    // Written without its label.
    RegisterAtomFormatter(t, "hint", "streaming hinting", 4, [](Data d, const char*) -> std::string {
        switch (u32(d, 0)) {
            case 1:
                return "no";
            case 2:
                return "yes";
            case 3:
                return "server";
            default:
                return "unknown";
        }
    });
    RegisterAtomFormatter(t, "psiz", "max packet size", 4, unsigned32);
    RegisterAtomFormatter(t, "pdur", "max packet duration", 4, unsigned32);
    RegisterAtomFormatter(t, "rsmk", "resync markers", 4, unsigned32);
    RegisterAtomFormatter(t, "prof", "restrict profile", 4, hex32);
    return t;
}

constexpr std::size_t kInlineBytes = 20;  // at most this many bytes go on the atom's own line
constexpr std::size_t kBytesPerHexLine = 32;

}  // namespace

void setCodecNameLookup(CodecNameLookup lookup) {
    std::lock_guard lock(codecLookupMutex);
    codecLookup = std::move(lookup);
}

std::string codecComponentName(std::uint32_t codecManufacturerOrSubtype) {
    CodecNameLookup lookup;
    {
        std::lock_guard lock(codecLookupMutex);
        lookup = codecLookup;
    }
    return lookup ? lookup(codecManufacturerOrSubtype) : defaultCodecName(codecManufacturerOrSubtype);
}

// --- QTAtomFormatterEntry ------------------------------------------------------------------

QTAtomFormatterEntry::QTAtomFormatterEntry(Formatter formatter, const char* name, std::size_t minimumLength)
    : formatter_(std::move(formatter)), name_(name), minimumLength_(minimumLength) {}

std::optional<std::string> QTAtomFormatterEntry::format(std::span<const std::uint8_t> data) const {
    if (data.size() < minimumLength_) return std::nullopt;
    return formatter_(data, name_);
}

const QTAtomFormatterEntry* formatterForAtomType(QTAtomType type) {
    static const Table table = buildTable();
    const auto it = table.find(type);
    return it == table.end() ? nullptr : &it->second;
}

// --- QTAtomContainerDumper -----------------------------------------------------------------

QTAtomContainerDumper::QTAtomContainerDumper(QTCocoaAtomContainer& container) : atom_(container.root()) {
    dump();
}

void QTAtomContainerDumper::dump() {
    dumpAtom();
    buf_ += "\n";
}

void QTAtomContainerDumper::dumpAtom() {
    const QTCocoaAtom saved = atom_;
    const unsigned savedIndent = indent_;
    if (!saved.isRoot()) {
        dumpAtomInfo();
        ++indent_;
    }
    // The container's depth limit bounds this recursion.
    auto children = saved.childEnumerator();
    while (auto child = children.nextObject()) {
        atom_ = *child;
        dumpAtom();
    }
    atom_ = saved;
    indent_ = savedIndent;
}

void QTAtomContainerDumper::dumpAtomInfo() {
    newLine();
    const QTAtomType type = atom_.type();
    buf_ += stringWithOSType(type);
    if (!atom_.isLeaf() || atom_.length() == 0) return;

    const auto data = atom_.getData();
    if (const auto* entry = formatterForAtomType(type)) {
        if (auto text = entry->format(data)) {
            buf_ += " - ";
            buf_ += *text;
            return;
        }
    }
    buf_ += platform::format(" - size: %d", data.size());
    if (data.size() <= kInlineBytes) {
        buf_ += ", data: ";
        dumpHex(data);
    } else {
        dumpHexBlock(data);
    }
}

void QTAtomContainerDumper::newLine() {
    if (!buf_.empty()) buf_ += "\n";
    buf_.append(2 * static_cast<std::size_t>(indent_), ' ');
}

void QTAtomContainerDumper::dumpHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) buf_ += ' ';
        buf_ += kDigits[bytes[i] >> 4];
        buf_ += kDigits[bytes[i] & 0x0F];
    }
}

void QTAtomContainerDumper::dumpHexBlock(std::span<const std::uint8_t> bytes) {
    ++indent_;
    for (std::size_t at = 0; at < bytes.size(); at += kBytesPerHexLine) {
        newLine();
        dumpHex(bytes.subspan(at, std::min(kBytesPerHexLine, bytes.size() - at)));
    }
    --indent_;
}

// --- QTCocoaAtomContainer(Dump) ------------------------------------------------------------

std::string QTCocoaAtomContainer::dumpSettings() {
    return QTAtomContainerDumper(*this).string();
}
