// The object store with the application's model classes: 10,000 presets (made as the
// application makes them, with the factory settings, crop and summary; one effect on every
// tenth), 2,000 folders and 50,000 log entries with their recordings. Times a save of every
// object, a load that builds every object through its class (the presets' common step and
// summary included) and a save after one change, each the best of `rounds`.
//   bench/bin/model_store_bench [folder] [rounds]   (exit status 1 when a best time misses its limit)

#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CompressionPreset.h"
#include "Folder.h"
#include "LogEntry.h"
#include "ModelClassRegistration.h"
#include "SelectedEffect.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Processors.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "store/ManagedObjectContext.h"

namespace {

using platform::Value;
using platform::store::ManagedObjectContext;

// Measures the store in two passes that share one file. The first pass builds the whole object
// graph with fill and saves it to a fresh file in every round; the second opens the file the last
// of those saves left, checks what came back, renames one preset and saves again. The settings
// files, the class registration and the model must be in place before either pass, since both
// create their contexts from that model. These counts fix the size of the graph and also the
// object total that the second pass checks.
constexpr int kPresets = 10000;
constexpr int kFolders = 2000;
constexpr int kEntries = 50000;
constexpr int kRecordings = 1000;

// Writes the "H264" video and audio settings under the folder that main's bundle is opened on, so
// it has to run before fill makes any preset.
void writeFactorySettings(const std::string& resources) {
    VideoCompressionSettings video;
    video.codecType = stringToOSType("avc1");
    video.frameRate = 30;
    video.keyFrameRate = 30;
    video.dataRate = 256 * 1024;
    SoundCompressionSettings sound;
    sound.format = stringToOSType("aac ");
    SavedSettings(videoSettingsContainer(video)->asData())
        .writeToFile(SavedSettings::settingsFilePath(resources, "H264", SettingsKind::Video));
    SavedSettings(soundSettingsContainer(sound)->asData())
        .writeToFile(SavedSettings::settingsFilePath(resources, "H264", SettingsKind::Audio));
}

void fill(ManagedObjectContext& context) {
    std::vector<std::shared_ptr<Folder>> folders;
    for (int f = 0; f < kFolders; ++f) {
        auto folder = context.insertNewObjectAs<Folder>(kFolderEntity);
        folder->setName("Folder " + std::to_string(f));
        folder->setFactoryFolder(f == 0);
        folders.push_back(std::move(folder));
    }
    std::vector<CompressionPreset::Ref> presets;
    for (int p = 0; p < kPresets; ++p) {
        auto preset = context.insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        preset->setName("H.264 preset " + std::to_string(p));
        // Cycles through 50 to 99 percent: preset 149 gets 50 + 49 = 99.
        preset->setNewMovieSizePercentage(50.0f + static_cast<float>(p % 50));
        preset->setValueForKey(Value(1.7777778f), "aspectRatio");
        preset->setValueForKey(Value(p % 3 == 0), "changeRatio");
        preset->setValueForKey(Value(true), "codecHasExportSettings");
        preset->setValueForKey(Value(false), "isThisASpecialistCodec");
        // Deals the presets out in turn, five to a folder: folder 3 gets presets 3, 2003, 4003,
        // 6003 and 8003.
        folders[static_cast<size_t>(p % kFolders)]->addPresetsObject(preset);
        // Makes 1,000 effects in all; the expected total in main counts them as kPresets / 10, so
        // the two must change together.
        if (p % 10 == 0) {
            auto effect = context.insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
            effect->setIdentifier("CIGaussianBlur");
            effect->setEnabled(true);
            effect->setPreset(preset);
        }
        // The move leaves `preset` empty, so it comes after the folder and the effect have been
        // linked to it.
        presets.push_back(std::move(preset));
    }
    std::vector<ManagedObjectContext::Ref> recordings;
    for (int r = 0; r < kRecordings; ++r) {
        auto recording = context.insertNewObject(kVideoRecordingEntity);
        recording->setPrimitiveValue("filename", "/home/user/Videos/clip " + std::to_string(r) + ".mov");
        recording->setPrimitiveValue("removeWhenDone", false);
        recordings.push_back(std::move(recording));
    }
    for (int e = 0; e < kEntries; ++e) {
        // Recordings and presets are shared: a recording serves 50 entries and a preset 5. Entry
        // 12345 takes recording 345 and preset 2345.
        auto entry = LogEntry::logEntryWithSummary("Conversion of clip " + std::to_string(e) + " finished",
                                                   recordings[static_cast<size_t>(e % kRecordings)],
                                                   presets[static_cast<size_t>(e % kPresets)]);
        entry->setValueForKey(Value("Written to /home/user/Videos/clip " + std::to_string(e) + " H.264.mov"), "detail");
        // Entries 0, 10, 20 and so on are failures, which makes 5,000 of the 50,000.
        entry->setValueForKey(Value(e % 10 != 0), "success");
    }
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    platform::markMainThread();
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    // At least one round runs, even for 0 or text that atoi reads as 0; without one there would be
    // no file to load and no times to judge.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = folder + "/ModelStoreBench.xml";
    const std::string resources = folder + "/ModelStoreBenchResources";
    std::filesystem::create_directories(resources);
    writeFactorySettings(resources);

    registerModelArchivableClasses();
    platform::Bundle bundle(resources);
    platform::NotificationCenter center;  // no observers, as at start-up
    // The services point at `bundle` and `center`, which are locals of main; both are declared
    // earlier and so outlive the services and the model classes.
    auto services = std::make_shared<ModelServices>();
    services->bundle = &bundle;
    services->center = &center;
    ModelClasses classes;
    registerModelClasses(classes, services);
    const auto model = makePelluxModel(classes);

    struct Span {
        // Starts so high that the first time added replaces it. Rounds of 0.8, 0.7 and 0.9 s leave
        // best 0.7 and worst 0.9.
        double best = 1e9, worst = 0;
        void add(double s) {
            best = std::min(best, s);
            worst = std::max(worst, s);
        }
    } build, fullSave, load, oneChange;
    for (int r = 0; r < rounds; ++r) {
        // Without the old file the save has to write every object anew. The file of the last round
        // is kept for the loading pass.
        std::remove(path.c_str());
        auto context = ManagedObjectContext::create(model);
        context->setUndoManager(nullptr);
        context->addStore(path);
        auto start = std::chrono::steady_clock::now();
        fill(*context);
        build.add(seconds(start));
        start = std::chrono::steady_clock::now();
        context->save();
        fullSave.add(seconds(start));
    }
    // Zeroed first, so that a failing stat prints a size of 0.0 MB rather than garbage.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // 10,000 presets + 1,000 effects + 2,000 folders + 1,000 recordings + 50,000 entries = 64,000
    // objects.
    const std::size_t expected = kPresets + kPresets / 10 + kFolders + kRecordings + kEntries;
    for (int r = 0; r < rounds; ++r) {
        auto context = ManagedObjectContext::create(model);
        context->setUndoManager(nullptr);
        auto start = std::chrono::steady_clock::now();
        // Here adding the store is the step being timed, because the file exists and is read; in
        // the first pass it came before the clock started.
        context->addStore(path);
        load.add(seconds(start));
        const auto presets = context->allObjects(kCompressionPresetEntity);
        const auto first = std::dynamic_pointer_cast<CompressionPreset>(presets.front());
        // A load counts only if every object is back, the first preset has its own class and a
        // summary, and loading has left nothing marked as changed.
        if (context->index().size() != expected || !first || first->summary().empty() || context->hasChanges()) {
            std::fprintf(stderr, "the store read back %zu objects (changes: %d)\n", context->index().size(),
                         context->hasChanges() ? 1 : 0);
            return 1;
        }
        // The deferred patching of loaded presets runs, as the application's run loop would.
        platform::RunLoop::current().runFor(2 * kUpgradeDelaySeconds);
        // The round number makes the name differ from the one an earlier round saved, so there is
        // a real change to write. The renaming itself is not timed.
        first->setName("Renamed " + std::to_string(r));
        start = std::chrono::steady_clock::now();
        context->save();
        oneChange.add(seconds(start));
    }
    std::printf("objects: %zu, processors: %d, file: %.1f MB\n", expected, platform::availableProcessors(),
                static_cast<double>(info.st_size) / 1e6);
    std::printf("best / worst of %d rounds:\n", rounds);
    std::printf("  building the graph through the model classes: %.3f / %.3f s\n", build.best, build.worst);
    std::printf("  save writing every object anew: %.3f / %.3f s (limit 1 s)\n", fullSave.best, fullSave.worst);
    std::printf("  load building every object through its class: %.3f / %.3f s (limit 1.5 s)\n", load.best, load.worst);
    std::printf("  save after one changed attribute: %.3f / %.3f s\n", oneChange.best, oneChange.worst);
    std::remove(path.c_str());
    std::filesystem::remove_all(resources);
    // Only the full save and the load are judged, by their best times, and a time equal to its
    // limit fails. The limits are repeated as text in the lines printed above.
    return fullSave.best < 1.0 && load.best < 1.5 ? 0 : 1;
}
