// Feeds arbitrary bytes to the pasteboard readers of the model: the presets browser's envelope
// and the tables' form arrays of each entity. Any platform::Exception is a clean refusal, and a
// refused paste must leave no object behind; a crash, a sanitizer report or an escaped exception
// of another kind is a finding.
//
// Run: fuzz_paste_forms <corpus folder> -max_total_time=30. Given a corpus folder, the copy forms
// of a preset with an effect and of a folder are written into it first (as "seed-*").

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CompressionPreset.h"
#include "CopyForms.h"
#include "Folder.h"
#include "ModelClassRegistration.h"
#include "SelectedEffect.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/MainThread.h"
#include "media/ComponentRegistry.h"
#include "store/ManagedObjectContext.h"

namespace {

// A registry of its own: probing this build's encoders would open (and leak inside) codec
// libraries that the pasting code never needs.
std::vector<platform::media::RegisteredComponent> components() {
    using namespace platform::media;
    RegisteredComponent animation;
    animation.type = kImageCompressorType;
    animation.subType = fourCC("rle ");
    animation.manufacturer = kAppleManufacturer;
    animation.name = "Animation";
    RegisteredComponent aac;
    aac.type = kSoundEncoderType;
    aac.subType = fourCC("aac ");
    aac.name = "AAC";
    RegisteredComponent sound;
    sound.type = kStandardCompressionType;
    sound.subType = kStandardCompressionSubTypeAudio;
    sound.manufacturer = kAppleManufacturer;
    return {animation, aac, sound};
}

struct Harness {
    platform::NotificationCenter center;
    platform::media::ComponentRegistry registry{components()};
    std::shared_ptr<platform::store::ManagedObjectContext> context;

    Harness() {
        platform::markMainThread();
        registerModelArchivableClasses();
        auto services = std::make_shared<ModelServices>();
        services->center = &center;
        services->registry = &registry;
        ModelClasses classes;
        registerModelClasses(classes, services);
        context = platform::store::ManagedObjectContext::create(makePelluxModel(classes));
    }
};

Harness& harness() {
    static Harness instance;
    return instance;
}

void writeSeed(const std::string& folder, const char* name, const platform::Value::Data& bytes) {
    const std::string path = folder + "/seed-" + name;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    auto& h = harness();
    std::string corpus;
    for (int i = 1; i < *argc; ++i) {
        const std::string argument = (*argv)[i];
        struct stat info {};
        if (argument[0] != '-' && ::stat(argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) corpus = argument;
    }
    if (corpus.empty()) return 0;
    auto preset = h.context->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    preset->setName("Web");
    auto effect = h.context->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
    effect->setIdentifier("CIGaussianBlur");
    effect->setPreset(preset);
    auto folder = h.context->insertNewObjectAs<Folder>(kFolderEntity);
    folder->addPresetsObject(preset);
    using platform::Value;
    writeSeed(corpus, "browser",
              archivedPasteboardForms(Value(
                  Value::Dictionary{{kEnvelopeFoldersKey, Value::Array{Value(folder->dictionaryRepresentation())}},
                                    {kEnvelopePresetsKey, Value::Array{Value(preset->dictionaryRepresentation())}}})));
    writeSeed(corpus, "effects",
              archivedPasteboardForms(Value(Value::Array{Value(effect->dictionaryRepresentation())})));
    h.context->deleteObjects({effect, preset, folder});
    h.context->processPendingChanges();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& h = harness();
    const std::span<const std::uint8_t> bytes(data, size);
    const auto attempt = [&](auto&& paste) {
        const std::size_t before = h.context->insertedObjects().size();
        try {
            paste();
        } catch (const platform::Exception&) {
            if (h.context->insertedObjects().size() != before) std::abort();  // a refused paste left objects
        }
    };
    attempt([&] { pasteFoldersAndPresets(*h.context, bytes); });
    for (const char* entity : {kCompressionPresetEntity, kFolderEntity, kSelectedEffectEntity}) {
        attempt([&] { pasteTableForms(*h.context, entity, bytes); });
    }
    // Whatever was pasted is removed again, so every input starts from an empty graph.
    h.context->deleteObjects(h.context->insertedObjects());
    h.context->processPendingChanges();
    return 0;
}
