#pragma once
// The application's queue in tests: jobs made from tiny generated movies, the crash finder and
// presenter as fakes that record what was offered, and the folders the journals use (the test's
// own data home).

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CompressionQueue.h"
#include "DestinationNameChooser.h"
#include "RecordingTestSupport.h"
#include "foundation/UserDefaults.h"

namespace queue_test {

class FakeCrashFinder : public ServerCrashFinder {
public:
    std::optional<std::string> recentCrashLog(const std::string& program, double) override {
        programs.push_back(program);
        return crashLog;
    }
    std::optional<std::string> crashLog;
    std::vector<std::string> programs;
};

class FakePresenter : public CrashReportPresenter {
public:
    void reportCrashMessage(const std::string& program, const std::string& log) override {
        reports.emplace_back(program, log);
    }
    bool supportTicketApplicationPresent() override { return ticketApplication; }
    void offerSupportTicket() override { ++tickets; }
    bool ticketApplication = false;
    int tickets = 0;
    std::vector<std::pair<std::string, std::string>> reports;
};

// Points the data, state and configuration homes into `folder`, so journals and defaults are private.
inline void usePrivateHomes(const std::string& folder) {
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const std::string path = folder + "/" + name;
        std::filesystem::create_directories(path);
        ::setenv(name, path.c_str(), 1);
    }
    platform::UserDefaults::standardUserDefaults().setObject(folder, "temporaryFileLocation");
}

// Outputs named next to their sources, for as long as it lives (the default chooser).
struct NextToSourceNaming {
    explicit NextToSourceNaming(const std::string& folder)
        : defaults(folder + "/defaults.plist"), chooser(withOption(defaults)) {}
    static platform::UserDefaults& withOption(platform::UserDefaults& d) {
        d.setObject(1, "creationDirectoryOption");
        return d;
    }
    platform::UserDefaults defaults;
    DestinationNameChooser chooser;
};

// A saved, configured job converting a generated movie `name`.mov in `folder` with `preset`.
inline std::shared_ptr<CompressionJob> makeJob(platform::store::ManagedObjectContext& context,
                                               const CompressionPreset::Ref& preset, const std::string& folder,
                                               const std::string& name, int frames = 30, int width = 64,
                                               int height = 48) {
    fixtures::MovieSpec spec;
    spec.frames = frames;
    spec.width = width;
    spec.height = height;
    const std::string source = fixtures::makeMovie(folder + "/" + name + ".mov", spec);
    auto recording = VideoRecording::recordingFrom(source, context);
    auto job = recording->processUsingPreset(preset);
    context.save();
    job->configureExportParameters();
    context.save();
    return job;
}

// A preset that converts to H.264 at 10 frames per second and drops the sound.
inline CompressionPreset::Ref makeSmallPreset(platform::store::ManagedObjectContext& context) {
    auto preset = model_test::makePreset(context, "Small", 10);
    preset->setValueForKey(2, "changeAudio");
    return preset;
}

inline std::vector<std::string> summaries(platform::store::ManagedObjectContext& context) {
    std::vector<std::string> texts;
    for (const auto& entry : context.allObjects(kLogEntryEntity))
        texts.push_back(entry->primitiveValue("summary").stringValue());
    return texts;
}

}  // namespace queue_test

namespace queue_test {

// The jobs both handlers run: name and source frames (25 per second, converted to 10; the
// fixture numbers frames up to 29).
struct TableJob {
    const char* name;
    int frames;
};
inline const std::vector<TableJob>& jobTable() {
    static const std::vector<TableJob> table = {
        {"Alpha", 25}, {"Bravo", 30}, {"Charlie", 10}, {"Delta", 15}, {"Echo", 20}};
    return table;
}

// Each output of the table decodes with the frames its source time gives at 10 per second.
inline void expectTableOutputs(const std::string& folder) {
    for (const auto& row : jobTable()) {
        const std::string output = folder + "/" + row.name + " (Small).mov";
        ASSERT_TRUE(std::filesystem::exists(output)) << output;
        const auto frames = model_test::shownFrames(output);
        EXPECT_EQ(frames.size(), static_cast<std::size_t>(row.frames * 10 / 25)) << row.name;
        EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end())) << row.name;
    }
}

}  // namespace queue_test
