// The other process of the store tests.
//   dump <store>                 prints the canonical dump of the store (TestSchema.h)
//   big-save <store> <objects>   makes a store of that many presets, saves it, prints "saved",
//                                then, after a line on standard input, changes every preset and
//                                saves again (the test kills it during that second save), then
//                                prints "saved again"
// Exits 2 with the exception's reason on standard error when the store cannot be used.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestSchema.h"
#include "foundation/Exception.h"
#include "foundation/runloop/MainThread.h"

using namespace storetest;

namespace {

void fillPreset(const std::shared_ptr<ManagedObject>& preset, int index, int generation) {
    preset->setPrimitiveValue("name", "Preset " + std::to_string(index));
    preset->setPrimitiveValue("counter", static_cast<long long>(generation));
    std::vector<std::uint8_t> settings(2048);
    for (size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<std::uint8_t>(i * 7 + index + generation);
    preset->setPrimitiveValue("settings", Value(std::move(settings)));
}

}  // namespace

int main(int argc, char** argv) {
    platform::markMainThread();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s dump|big-save <store> [objects]\n", argv[0]);
        return 64;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    try {
        auto context = ManagedObjectContext::create(storetest::makeModel());
        context->setUndoManager(nullptr);
        context->addStore(path);
        if (mode == "dump") {
            std::fputs(storetest::dumpGraph(*context).c_str(), stdout);
            return 0;
        }
        if (mode == "big-save" && argc == 4) {
            const int count = std::atoi(argv[3]);
            std::vector<std::shared_ptr<ManagedObject>> presets;
            for (int i = 0; i < count; ++i) {
                presets.push_back(context->insertNewObject("Preset"));
                fillPreset(presets.back(), i, 1);
            }
            context->save();
            std::printf("saved\n");
            std::fflush(stdout);
            char go[8];
            if (!std::fgets(go, sizeof go, stdin)) return 3;
            for (int i = 0; i < count; ++i) fillPreset(presets[static_cast<size_t>(i)], i, 2);
            context->save();
            std::printf("saved again\n");
            return 0;
        }
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s: %s\n", e.name().c_str(), e.reason().c_str());
        return 2;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 64;
}
