// The object store with a schema shaped like the application's model: 10,000 objects of 30
// attributes (presets, with settings archives), 2,000 of 3 (folders) and 50,000 of 5 (log
// entries), and their relationships. Times a first save, a load that parses the file and
// builds every object, and a save after one changed attribute, each the best of `rounds`.
//   bench/bin/store_bench [folder] [rounds]   (exit status 1 when a best time misses its limit)

#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "StoreBenchSupport.h"
#include "foundation/Processors.h"
#include "foundation/runloop/MainThread.h"
#include "store/ManagedObjectContext.h"

namespace {

using platform::Value;
using platform::store::AttributeType;
using platform::store::ManagedObjectContext;
using platform::store::ManagedObjectModel;

// The counts fix both what fill creates and the total main expects back: 10000 + 2000 + 50000 =
// 62000 objects.
constexpr int kPresets = 10000;
constexpr int kFolders = 2000;
constexpr int kEntries = 50000;

// Attribute and relationship names here must match the strings used in fill and main. The last
// argument of toMany and toOne names the relationship on the other side, so each pair is declared
// twice: "inFolders" with "presets" is many to many, "entries" with "preset" is one to many.
std::shared_ptr<ManagedObjectModel> makeModel() {
    auto model = std::make_shared<ManagedObjectModel>();
    auto& preset = model->addEntity("Preset");
    for (int i = 0; i < 6; ++i) preset.attribute("text" + std::to_string(i), AttributeType::String);
    for (int i = 0; i < 8; ++i) preset.attribute("flag" + std::to_string(i), AttributeType::Boolean);
    for (int i = 0; i < 8; ++i) preset.attribute("number" + std::to_string(i), AttributeType::Integer32);
    for (int i = 0; i < 3; ++i) preset.attribute("ratio" + std::to_string(i), AttributeType::Float);
    preset.attribute("rate", AttributeType::Double).attribute("created", AttributeType::Date);
    for (int i = 0; i < 3; ++i) preset.attribute("settings" + std::to_string(i), AttributeType::Binary);
    // Both targets are named before their entities are added below. The Preset attributes above
    // add up to 6 + 8 + 8 + 3 + 2 + 3 = 30.
    preset.toMany("inFolders", "Folder", "presets").toMany("entries", "LogEntry", "preset");
    model->addEntity("Folder")
        .attribute("name", AttributeType::String)
        .attribute("factoryFolder", AttributeType::Boolean)
        .attribute("order", AttributeType::Integer32)
        .toMany("presets", "Preset", "inFolders");
    model->addEntity("LogEntry")
        .attribute("summary", AttributeType::String)
        .attribute("detail", AttributeType::String)
        .attribute("success", AttributeType::Boolean)
        .attribute("timestamp", AttributeType::Date)
        .attribute("order", AttributeType::Integer32)
        .toOne("preset", "Preset", "entries");
    return model;
}

// Repeatable filler: the same size and seed give the same bytes. With seed 0 it starts 0, 32, 65,
// 98, and the cast keeps the low eight bits, so index 8 (1048 >> 2 = 262) gives 6.
Value bytes(int size, int seed) {
    Value::Data data(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<std::uint8_t>((i * 131 + seed) >> 2);
    return data;
}

// Builds the same graph on every call, with nothing random in it. Folders come first, then
// presets, then entries, because each later kind links to references kept from the earlier one.
void fill(ManagedObjectContext& context) {
    std::vector<ManagedObjectContext::Ref> folders;
    for (int f = 0; f < kFolders; ++f) {
        auto folder = context.insertNewObject("Folder");
        folder->setPrimitiveValue("name", "Folder " + std::to_string(f));
        folder->setPrimitiveValue("factoryFolder", f == 0);
        folder->setPrimitiveValue("order", f);
        folders.push_back(std::move(folder));
    }
    std::vector<ManagedObjectContext::Ref> presets;
    const int sizes[] = {1500, 600, 300};  // video and audio settings archives, crop archive
    for (int p = 0; p < kPresets; ++p) {
        auto preset = context.insertNewObject("Preset");
        // The running number makes each text distinct: preset 0 has 0 to 5, preset 1 has 6 to 11.
        for (int i = 0; i < 6; ++i)
            preset->setPrimitiveValue("text" + std::to_string(i), "H.264 preset " + std::to_string(p * 6 + i));
        for (int i = 0; i < 8; ++i) preset->setPrimitiveValue("flag" + std::to_string(i), (p + i) % 3 == 0);
        for (int i = 0; i < 8; ++i) preset->setPrimitiveValue("number" + std::to_string(i), p * 8 + i);
        // The value depends on p alone, so the three ratios of a preset are equal.
        for (int i = 0; i < 3; ++i)
            preset->setPrimitiveValue("ratio" + std::to_string(i), 1.3333334f + static_cast<float>(p) / 7);
        preset->setPrimitiveValue("rate", 1.0 / (p + 3));
        preset->setPrimitiveValue("created", platform::Date{600000000.0 + p / 3.0});
        // 2400 bytes a preset, or 24 million bytes of raw archive data over all presets.
        for (int i = 0; i < 3; ++i) preset->setPrimitiveValue("settings" + std::to_string(i), bytes(sizes[i], p + i));
        // 10000 presets over 2000 folders puts five in each folder by this line.
        preset->addToMany("inFolders", folders[static_cast<size_t>(p % kFolders)]);
        // Every fourth preset joins a second folder, and never the one it is already in: p is a
        // multiple of 4, so p % 2000 is even while (p * 7 + 1) % 2000 is odd. Preset 4 goes to
        // folders 4 and 29.
        if (p % 4 == 0) preset->addToMany("inFolders", folders[static_cast<size_t>((p * 7 + 1) % kFolders)]);
        presets.push_back(std::move(preset));
    }
    for (int e = 0; e < kEntries; ++e) {
        auto entry = context.insertNewObject("LogEntry");
        entry->setPrimitiveValue("summary", "Conversion of clip " + std::to_string(e) + " finished");
        entry->setPrimitiveValue("detail", "Written to /home/user/Videos/clip " + std::to_string(e) + " H.264.mov");
        entry->setPrimitiveValue("success", e % 10 != 0);
        entry->setPrimitiveValue("timestamp", platform::Date{620000000.0 + e * 1.5});
        entry->setPrimitiveValue("order", e);
        // Five entries for each preset: preset 3 gets entries 3, 10003, 20003, 30003 and 40003.
        entry->setToOne("preset", presets[static_cast<size_t>(e % kPresets)]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::markMainThread();
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    // atoi gives 0 for text that is not a number, which becomes one round.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = folder + "/StoreBench.xml";
    std::remove(path.c_str());
    const auto model = makeModel();

    bench::StoreTimes times;
    // A fresh graph each round: every object is written anew.
    bench::timeFreshSaves(model, path, rounds, fill, times);
    // Taken before the loop below changes and saves the store again.
    const double megabytes = bench::fileMegabytes(path);
    for (int r = 0; r < rounds; ++r) {
        const auto context = bench::timeLoad(model, path, times.load);
        const auto presets = context->allObjects("Preset");
        // A load that loses or duplicates objects ends the run with status 1, so its time is never
        // reported as a good result.
        if (presets.size() != kPresets || context->index().size() != kPresets + kFolders + kEntries) {
            std::fprintf(stderr, "the store read back %zu objects\n", context->index().size());
            return 1;
        }
        // fill stored p * 8 + 3 here, at least 3, while -r is at most 0 and differs from every
        // earlier round. The value therefore really changes each time, whichever preset comes at
        // this index.
        presets[static_cast<size_t>(r)]->setPrimitiveValue("number3", -r);
        bench::timeSave(*context, times.oneChange);
    }
    std::printf("objects: %d, processors: %d, file: %.1f MB\n", kPresets + kFolders + kEntries,
                platform::availableProcessors(), megabytes);
    bench::reportStoreTimes(rounds, times, "building the graph in memory", "load, parse and build every object",
                            " (limit 1 s)", " (limit 0.3 s)");
    std::remove(path.c_str());
    // The limits are strict and apply to the best round, not the average. They are repeated in the
    // label texts passed to reportStoreTimes, so change both together.
    return times.fullSave.best < 1.0 && times.load.best < 1.0 && times.oneChange.best < 0.3 ? 0 : 1;
}
