#pragma once
// What the two store benchmarks share: the best and worst of their rounds, the rounds that build
// a fresh graph and save every object anew, a timed load, and the report of the four figures.
// Only the store layer is used here, so the plain store benchmark needs nothing of the model.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "store/ManagedObjectContext.h"

namespace bench {

inline double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best and worst of the rounds of one measurement.
struct Span {
    double best = 1e9, worst = 0;
    void add(double s) {
        best = std::min(best, s);
        worst = std::max(worst, s);
    }
};

struct StoreTimes {
    Span build, fullSave, load, oneChange;
};

// A context on the model without undo (the benchmarks measure the store, not the undo stack).
inline std::shared_ptr<platform::store::ManagedObjectContext> benchContext(
    const std::shared_ptr<platform::store::ManagedObjectModel>& model) {
    auto context = platform::store::ManagedObjectContext::create(model);
    context->setUndoManager(nullptr);
    return context;
}

// `rounds` times: a fresh graph built by `fill` into a new file and saved, so every object is
// written anew.
inline void timeFreshSaves(const std::shared_ptr<platform::store::ManagedObjectModel>& model, const std::string& path,
                           int rounds, const std::function<void(platform::store::ManagedObjectContext&)>& fill,
                           StoreTimes& times) {
    for (int r = 0; r < rounds; ++r) {
        std::remove(path.c_str());
        auto context = benchContext(model);
        context->addStore(path);
        auto start = std::chrono::steady_clock::now();
        fill(*context);
        times.build.add(secondsSince(start));
        start = std::chrono::steady_clock::now();
        context->save();
        times.fullSave.add(secondsSince(start));
    }
}

// A new context with the store at `path` loaded, the load timed.
inline std::shared_ptr<platform::store::ManagedObjectContext> timeLoad(
    const std::shared_ptr<platform::store::ManagedObjectModel>& model, const std::string& path, Span& load) {
    auto context = benchContext(model);
    const auto start = std::chrono::steady_clock::now();
    context->addStore(path);
    load.add(secondsSince(start));
    return context;
}

inline void timeSave(platform::store::ManagedObjectContext& context, Span& save) {
    const auto start = std::chrono::steady_clock::now();
    context.save();
    save.add(secondsSince(start));
}

inline double fileMegabytes(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return static_cast<double>(info.st_size) / 1e6;
}

// The four figures, each line naming what was done (`buildText`, `loadText`) and the limits
// given (" (limit 1 s)", or empty for none).
inline void reportStoreTimes(int rounds, const StoreTimes& times, const char* buildText, const char* loadText,
                             const char* loadLimit, const char* oneChangeLimit) {
    std::printf("best / worst of %d rounds:\n", rounds);
    std::printf("  %s: %.3f / %.3f s\n", buildText, times.build.best, times.build.worst);
    std::printf("  save writing every object anew: %.3f / %.3f s (limit 1 s)\n", times.fullSave.best,
                times.fullSave.worst);
    std::printf("  %s: %.3f / %.3f s%s\n", loadText, times.load.best, times.load.worst, loadLimit);
    std::printf("  save after one changed attribute: %.3f / %.3f s%s\n", times.oneChange.best, times.oneChange.worst,
                oneChangeLimit);
}

}  // namespace bench
