// Store files from outside: any bytes opened as "Pellux.xml" either load or raise the store's
// open error; nothing else escapes, and a failed open leaves the context without objects.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../platform/store/TestSchema.h"
#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path =
        platform::paths::temporaryDirectory() + "/fuzz-store-" + std::to_string(::getpid()) + ".xml";
    static const auto model = storetest::makeModel();
    platform::writeFileAtomically(path, std::span(data, size));
    const auto context = storetest::ManagedObjectContext::create(model);
    try {
        context->addStore(path);
        context->save();  // what loaded must also write
    } catch (const platform::Exception& e) {
        if (e.name() != platform::store::kStoreOpenException) std::abort();
        if (context->index().size() != 0 || context->hasStore()) std::abort();
    }
    return 0;
}
