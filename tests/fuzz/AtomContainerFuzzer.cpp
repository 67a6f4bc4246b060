// Feeds arbitrary bytes to the atom-container parser, then serialises, re-reads, searches and
// dumps whatever it accepted. Malformed input must end in a platform::Exception, never a crash;
// accepted input must serialise to the same number of bytes and read back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "QuickTime/AtomContainer.h"
#include "QuickTime/AtomContainerDumper.h"
#include "QuickTime/FourCharCode.h"
#include "foundation/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<QTCocoaAtomContainer> container;
    try {
        container = QTCocoaAtomContainer::fromData(std::span<const std::uint8_t>(data, size));
    } catch (const platform::Exception&) {
        return 0;
    }
    const auto bytes = container->asData();
    if (bytes.size() != size) __builtin_trap();
    if (QTCocoaAtomContainer::fromData(bytes)->asData() != bytes) __builtin_trap();

    (void)container->dumpSettings();
    (void)container->root().findDescendantOfType(fourCharCode("sptl"), Die::No);
    try {
        // Writing into what was read keeps every limit.
        container->root().insertChildren(*container);
        (void)QTCocoaAtomContainer::fromData(container->asData());
    } catch (const platform::Exception&) {
    }
    return 0;
}
