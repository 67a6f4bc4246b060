#pragma once
// The readable text of a settings atom container, for logs and diagnosis: one line per atom,
// indented two blanks per level below the root, with the values of the compression and export
// settings atoms written out by name and the bytes of other leaves in hexadecimal.
//
// Threads: a dumper belongs to the thread that makes it. The formatter table is built once on
// first use and then only read; the codec-name lookup is guarded by its own mutex, so any
// thread may dump while another replaces it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "QuickTime/AtomContainer.h"

// The name of the codec component whose 32-bit value a 'sptl' atom holds in its codec field.
using CodecNameLookup = std::function<std::string(std::uint32_t codecManufacturerOrSubtype)>;

// Replaces the lookup; the component registry installs its own at start. An empty function
// restores the default: "NULL" for 0, else the value's printable code.
void setCodecNameLookup(CodecNameLookup lookup);
std::string codecComponentName(std::uint32_t codecManufacturerOrSubtype);

class QTAtomFormatterEntry {
public:
    // Takes the atom's data (at least `minimumLength` bytes) and the entry's label.
    using Formatter = std::function<std::string(std::span<const std::uint8_t> data, const char* label)>;

    QTAtomFormatterEntry(Formatter formatter, const char* name, std::size_t minimumLength);

    // The formatter's text for the data with the entry's label. Data shorter than the fields
    // the formatter reads answers none, and the dumper writes the atom's size and bytes instead.
    std::optional<std::string> format(std::span<const std::uint8_t> data) const;
    const char* name() const { return name_; }

private:
    Formatter formatter_;
    const char* name_;  // a label, or null
    std::size_t minimumLength_;
};

// The entry for an atom type, or null when the type has none.
const QTAtomFormatterEntry* formatterForAtomType(QTAtomType type);

class QTAtomContainerDumper {
public:
    // Writes the whole text at once.
    explicit QTAtomContainerDumper(QTCocoaAtomContainer& container);

    const std::string& string() const { return buf_; }

private:
    void dump();
    void dumpAtom();
    void dumpAtomInfo();
    void newLine();
    void dumpHex(std::span<const std::uint8_t> bytes);
    void dumpHexBlock(std::span<const std::uint8_t> bytes);

    QTCocoaAtom atom_;  // the atom being written
    std::string buf_;
    unsigned indent_ = 0;
};
