#pragma once
// One queued conversion: a recording (`forRecording`) converted with a preset (`using`) into one
// destination. It carries its ExportParameters as stored data, the port of the server that runs
// it, its progress and time left, and turns its outcome into one log entry of its recording; when
// its job has ended it deletes itself. It is the application-side receiver of the job's
// ClientOperations.
//
// The destination is reserved when the job is made (VideoRecording::processUsingPreset): a
// placeholder the job created exclusively is recorded in `createdDestination`; a path the user
// chose to overwrite is left as it is and not recorded. A failed or cancelled job deletes only
// the placeholder it recorded.
//
// Threads: a model object of the main thread. `progressUpdateEta`, `feedbackDetailSuccess` and
// `serverIsStopping` may be called on any thread: each queues its work on the main thread
// without waiting, and the main thread performs them in arrival order. Everything else: main.

#include <memory>
#include <optional>
#include <string>

#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Queue/Journal.h"
#include "KVDCommonTiger/Logging.h"
#include "ModelSchema.h"
#include "store/ManagedObject.h"

class CompressionPreset;
class VideoRecording;

class CompressionJob : public platform::store::ManagedObject, public ClientOperations, public Loggable<CompressionJob> {
public:
    static constexpr const char* kClassName = "CompressionJob";

    // "NoUsing": a job without a preset cannot be configured.
    static constexpr const char* kNoUsing = "NoUsing";

    std::shared_ptr<VideoRecording> forRecording() const;
    void setForRecording(const std::shared_ptr<VideoRecording>& recording);
    std::shared_ptr<CompressionPreset> usingPreset() const;
    void setUsing(const std::shared_ptr<CompressionPreset>& preset);

    // The unarchived `parameterData`, or none.
    std::shared_ptr<ExportParameters> parameters() const;
    void setParameters(const std::shared_ptr<ExportParameters>& parameters);
    // Builds the parameters from the job, its preset and recording (the store has been saved, so
    // the identifier is permanent). The per-movie exporter dialog is not shown: the preset's
    // stored exporter settings are used. Raises kNoUsing without a preset.
    void configureExportParameters();

    float progress() const { return primitiveValue("progress").floatValue(); }
    // Clamped to 0 ... 100.
    void setProgress(double percent);
    const std::string& eta() const { return lastETA_; }
    void setEta(std::string eta);
    void setLastETA(std::string eta) { lastETA_ = std::move(eta); }
    std::string serverReference() const { return primitiveValue("serverReference").stringValue(); }
    void setServerReference(const std::string& port) { setValueForKey(port, "serverReference"); }
    const std::string& destinationFilename() const { return destinationFilename_; }
    void setDestinationFilename(std::string path) { destinationFilename_ = std::move(path); }
    // The placeholder this job created, or empty.
    std::string createdDestination() const { return primitiveValue("createdDestination").stringValue(); }
    void setCreatedDestination(const std::string& path) { setValueForKey(path, "createdDestination"); }
    // Deletes the placeholder this job created (the file, or the folder with what the job's
    // exporter wrote into it) and forgets it; never anything the job did not create.
    void removeCreatedDestination();

    // NO only when the preset removes both the video and the audio.
    bool isValidJob() const;
    std::string description() const override;
    std::string className() const override { return kClassName; }

    // The journal of this job's identifier, made on first need; none for a temporary identifier.
    Journal* createJournal();
    // Replays an outcome the server journalled while the application was away: one log entry
    // from the journal's "summary", "detail" and "success" (a missing or ill-typed value makes
    // the outcome a failure), the file removed. NO when there is no journal.
    bool recoverAndLogJournal();

    // ClientOperations, from any thread.
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override;
    void serverIsStopping() override;
    void progressUpdateEta(double percent, const std::optional<std::string>& eta) override;

    // Deletes the job from its context and saves; failures are reported as the job's feedback.
    void deleteAndSaveState();

    platform::Value valueForKey(std::string_view key) const override;

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didSave() override;

private:
    // Main thread.
    void performFeedback(const std::string& summary, const std::string& detail, bool success);
    void performServerIsStopping();
    void logOutcome(const std::string& summary, const std::string& detail, bool success);
    // Runs `work` on the main thread after earlier work of this job, with the job kept alive.
    void onMain(std::function<void(CompressionJob&)> work);

    // Main thread only.
    std::unique_ptr<Journal> journal_;
    std::string destinationFilename_;
    std::string lastETA_ = "...";
    std::optional<bool> outcome_;  // this job's own reported success, once it has one
};

// Binds VideoRecording and CompressionJob to their entities.
void bindRecordingAndJobClasses(ModelClasses& classes);
