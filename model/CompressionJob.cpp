/*
 * Turns what the conversion server reports about one job into changes of the stored model object.
 * Calls from the server pass through onMain, which queues them for the main thread; there they
 * update progress and time left, or reach logOutcome, which remembers the outcome and writes it to
 * the recording's log. Stopping reads that remembered outcome to decide whether the created
 * destination stays, so feedback has to arrive before the stop. An outcome found in the journal
 * takes the same logging path. Parameters live as an archive in the store, while the time left,
 * destination filename, outcome and journal are plain members.
 */
#include "CompressionJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "CompressionPreset.h"
#include "ExportParametersFromJob.h"
#include "LogEntry.h"
#include "VideoRecording.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/runloop/MainThread.h"
#include "store/ManagedObjectContext.h"

using platform::Exception;
using platform::Value;
using platform::store::ManagedObject;

void bindRecordingAndJobClasses(ModelClasses& classes) {
    classes.bind<VideoRecording>(kVideoRecordingEntity);
    classes.bind<CompressionJob>(kCompressionJobEntity);
}

void CompressionJob::awakeFromInsert() {
    lastETA_ = "...";
    journal_.reset();
    // Never absent: a new job holds empty parameters until it is configured.
    setParameters(std::make_shared<ExportParameters>());
}

void CompressionJob::awakeFromFetch() {
    lastETA_ = "...";
    journal_.reset();
}

void CompressionJob::didSave() {
    // The journal carries the permanent identifier that the save has just given.
    createJournal();
}

std::shared_ptr<VideoRecording> CompressionJob::forRecording() const {
    return toOneAs<VideoRecording>("forRecording");
}

void CompressionJob::setForRecording(const std::shared_ptr<VideoRecording>& recording) {
    setToOne("forRecording", recording);
}

std::shared_ptr<CompressionPreset> CompressionJob::usingPreset() const {
    return toOneAs<CompressionPreset>("using");
}

void CompressionJob::setUsing(const std::shared_ptr<CompressionPreset>& preset) {
    setToOne("using", preset);
}

// Null when nothing is stored or the data is empty. The store holds an archive, so editing the
// returned object does not change the job until setParameters archives it again.
std::shared_ptr<ExportParameters> CompressionJob::parameters() const {
    const Value& data = primitiveValue("parameterData");
    if (!data.isData() || data.dataValue().empty()) return nullptr;
    return ExportParameters::fromArchive(data.dataValue());
}

void CompressionJob::setParameters(const std::shared_ptr<ExportParameters>& parameters) {
    setValueForKey(platform::KeyedArchiver::archivedDataWithRootObject(Value(parameters)), "parameterData");
}

// The preset is checked first, because the parameters are built from it. The result replaces the
// stored parameters as a whole.
void CompressionJob::configureExportParameters() {
    if (!usingPreset()) Exception::raise(kNoUsing, "No preset for set for %@", description());
    // A per-movie exporter is not configured again here: our exporter dialogs are our own and
    // modal, so the job uses the settings stored in the preset.
    setParameters(exportParametersWithCompressionJob(*this));
}

void CompressionJob::setProgress(double percent) {
    // A report of 104.2 is stored as 100 and one of -3 as 0; only then is the value narrowed to
    // float.
    const double clamped = std::clamp(percent, 0.0, 100.0);
    setValueForKey(static_cast<float>(clamped), "progress");
}

// The time left is a plain member, so key observers learn of a change only through this pair of
// calls. setLastETA changes the same member without telling them.
void CompressionJob::setEta(std::string eta) {
    willChangeValueForKey("eta");
    lastETA_ = std::move(eta);
    didChangeValueForKey("eta");
}

// A job without a preset is invalid too. One kept track is enough: video removed with audio copied
// is still a valid job.
bool CompressionJob::isValidJob() const {
    const auto preset = usingPreset();
    if (!preset) return false;
    const bool audio = preset->recompressingAudio() || preset->copyingAudio();
    const bool video = preset->recompressingVideo() || preset->copyingVideo();
    return audio || video;
}

std::string CompressionJob::description() const {
    const auto preset = usingPreset();
    const auto recording = forRecording();
    return platform::format("\"%@, %@\"", preset ? preset->name() : std::string(),
                            recording ? recording->filename() : std::string());
}

// These two keys are answered from members that the store does not hold; other keys go to the base
// class.
Value CompressionJob::valueForKey(std::string_view key) const {
    if (key == "eta") return lastETA_;
    if (key == "destinationFilename") return destinationFilename_;
    return ManagedObject::valueForKey(key);
}

// Works from the recorded path alone, so a job that recorded nothing deletes nothing. lstat
// describes the entry itself, not what a link points to, so a symbolic link matches neither branch
// below and stays.
void CompressionJob::removeCreatedDestination() {
    const std::string path = createdDestination();
    if (path.empty()) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        // What stands there now is removed only when it is still of the kind the job made: a
        // link put there since is not followed.
        if (S_ISREG(info.st_mode)) {
            ::unlink(path.c_str());
        } else if (S_ISDIR(info.st_mode)) {
            // The error_code form reports failure without throwing, so a folder that cannot be
            // fully removed does not interrupt the job's ending.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    // The path is forgotten even when the removal failed or nothing was there, which makes a
    // second call do nothing.
    setCreatedDestination(std::string());
}

// --- Journal ---------------------------------------------------------------------------------------

Journal* CompressionJob::createJournal() {
    // A temporary identifier or a failed construction leaves journal_ empty, so the next call
    // tries again. After a success the same journal is returned until an awake method resets it.
    if (!journal_ && !objectID().isTemporary()) {
        try {
            journal_ = std::make_unique<Journal>(uriRepresentation());
        } catch (const Exception& e) {
            log("No journal for %@: %@", uriRepresentation(), e.reason());
        }
    }
    // The job keeps ownership; callers borrow the pointer and must expect null.
    return journal_.get();
}

bool CompressionJob::recoverAndLogJournal() {
    Journal* journal = createJournal();
    if (!journal) return false;
    try {
        // A journal that cannot be examined counts as none here, and this method leaves it in
        // place.
        if (!journal->hasJournal()) return false;
    } catch (const Exception& e) {
        log("Journal of %@ cannot be used: %@", uriRepresentation(), e.reason());
        return false;
    }
    JournalRecord record;
    try {
        // The reader takes only "summary", "detail" and "success", each of its type.
        record = journal->record();
    } catch (const Exception& e) {
        // An outcome that does not say it succeeded is a failure.
        record = {"Conversion failed", e.reason(), false};
    }
    // Logged before the journal is removed: if logging throws, the journal is still there for
    // another attempt.
    logOutcome(record.summary, record.detail, record.success);
    journal->remove();
    return true;
}

// --- ClientOperations ------------------------------------------------------------------------------

void CompressionJob::onMain(std::function<void(CompressionJob&)> work) {
    // The queued block holds this shared pointer, so the job outlives the call even if its other
    // owners let go before the main thread gets to it.
    auto self = std::static_pointer_cast<CompressionJob>(shared_from_this());
    platform::performOnMain(
        [self, work = std::move(work)] {
            // Work that arrives after the job was deleted has nothing left to change.
            if (self->isDeleted() || !self->managedObjectContext()) return;
            work(*self);
        },
        platform::WaitMode::DontWait);
}

// The time left is queued before the progress. Without a new text the previous one stays, while
// the progress is updated either way.
void CompressionJob::progressUpdateEta(double percent, const std::optional<std::string>& eta) {
    if (eta) onMain([text = *eta](CompressionJob& job) { job.setEta(text); });
    onMain([percent](CompressionJob& job) { job.setProgress(percent); });
}

void CompressionJob::feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) {
    onMain([summary, detail, success](CompressionJob& job) { job.performFeedback(summary, detail, success); });
}

void CompressionJob::serverIsStopping() {
    onMain([](CompressionJob& job) { job.performServerIsStopping(); });
}

void CompressionJob::performFeedback(const std::string& summary, const std::string& detail, bool success) {
    logOutcome(summary, detail, success);
}

// The outcome is recorded before the recording is looked up, so performServerIsStopping can use it
// even when there is no log to write to. A later outcome overwrites an earlier one.
void CompressionJob::logOutcome(const std::string& summary, const std::string& detail, bool success) {
    outcome_ = success;
    const auto recording = forRecording();
    if (!recording) return;
    const auto entry = recording->logStatus(summary, success, usingPreset());
    entry->setValueForKey(detail, "detail");
}

void CompressionJob::performServerIsStopping() {
    logMessage(kLoggingDebug, "Deleting self (%@), server stopping!", uriRepresentation());
    // A server that stops without having reported an outcome counts as failed, so its created
    // destination is removed.
    const bool succeeded = outcome_.value_or(false);
    // A job that did not succeed leaves nothing of its own behind.
    if (!succeeded) removeCreatedDestination();
    const auto recording = forRecording();
    // The recording is told only if this is still its current job; otherwise the end of an old job
    // would be taken for the end of another one.
    if (recording && recording->currentJob().get() == this) recording->currentJobEnded(*this, succeeded);
    setForRecording(nullptr);
    deleteAndSaveState();
}

void CompressionJob::deleteAndSaveState() {
    auto* context = managedObjectContext();
    if (!context) {
        performFeedback("Failed to stop properly", "There was no managed object context when attempting to stop",
                        false);
        return;
    }
    // Keeps the object alive through the deletion and save, since the catch block below still
    // calls a method on it.
    auto self = shared_from_this();
    context->deleteObject(self);
    try {
        context->save();
    } catch (const Exception& e) {
        performFeedback("Error saving state",
                        platform::format("An exception occurred while saving our data, %@", e.reason()), false);
    }
}
