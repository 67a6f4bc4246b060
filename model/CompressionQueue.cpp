/*
 * Hands compression jobs to a handler, in this process or outside it, and brings the outcomes back
 * to the job objects. Jobs are known to the handler by their URI, which the queue turns back into
 * managed objects through its context. Reports pass through a `JobClient`, which asks the queue's
 * shared sets whether an outcome or an end was already seen, so a late or repeated report has no
 * effect. One mutex guards those sets and the table of server references. Jobs that no server
 * holds are settled from their journals, or failed if there are none.
 */
#include "CompressionQueue.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "DravelServer/Queue/Journal.h"
#include "DravelServer/Queue/ServerResponseHandler.h"
#include "VideoRecording.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/MainThread.h"

using platform::Exception;
using platform::Value;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSetAsideFolder = "Set Aside";

// Reports for one job, through the queue's once-only bookkeeping; any thread.
class JobClient : public ClientOperations {
public:
    // The job is held by shared ownership, but the queue only by reference, so a client must not
    // be used after its queue is gone.
    JobClient(CompressionQueue& queue, std::shared_ptr<CompressionJob> job, std::string identifier)
        : queue_(queue), job_(std::move(job)), identifier_(std::move(identifier)) {}

    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        // The outcome is recorded in the queue before it is passed on. Of two reports for one job,
        // even from different clients or threads, just the first reaches it.
        if (queue_.noteOutcome(identifier_)) job_->feedbackDetailSuccess(summary, detail, success);
    }
    void serverIsStopping() override {
        // Marks the job as ended; from then on its outcome and progress reports are dropped too.
        // An outcome therefore has to be reported before this call.
        if (queue_.noteEnded(identifier_)) job_->serverIsStopping();
    }
    void progressUpdateEta(double percent, const std::optional<std::string>& eta) override {
        // Progress may repeat freely, so it is only checked against the end and leaves no mark.
        if (!queue_.hasEnded(identifier_)) job_->progressUpdateEta(percent, eta);
    }

private:
    CompressionQueue& queue_;
    const std::shared_ptr<CompressionJob> job_;
    const std::string identifier_;
};

// The in-process handler's runner: the same copying runner a server uses.
class CopyingRunner : public InProcRunner {
public:
    explicit CopyingRunner(CopyingCompressorWrapper::Options options) : runner_(std::move(options)) {}
    void recompress(std::shared_ptr<ExportParameters> job, std::shared_ptr<ClientOperations> client) override {
        // The runner takes read-only parameters, so the pointer is converted to a const one while
        // ownership moves along with it.
        runner_.recompress(std::shared_ptr<const ExportParameters>(std::move(job)), std::move(client));
    }
    void stop() override { runner_.stop(); }

private:
    CopyingCompressorWrapper runner_;
};

// Moves a journal that cannot be replayed out of the way, so the rest go on and it is kept.
void setAside(const std::string& path) {
    // Failures come back in `error` instead of being thrown, and each call overwrites it, so the
    // test at the end concerns the rename alone. That is enough: if the folder couldn't be
    // created, the rename fails as well. The folder sits beside the journal, and a file already
    // there under the same name is replaced.
    std::error_code error;
    const fs::path source(path);
    const fs::path folder = source.parent_path() / kSetAsideFolder;
    fs::create_directory(folder, error);
    fs::permissions(folder, fs::perms::owner_all, error);
    fs::rename(source, folder / source.filename(), error);
    // A journal that can't be moved is deleted, so that the next pass doesn't meet it again.
    if (error) fs::remove(source, error);
}

}  // namespace

CompressionQueue::CompressionQueue(std::shared_ptr<platform::store::ManagedObjectContext> context, Setup setup)
    : context_(std::move(context)) {
    // An explicit choice in `setup` wins; the user default decides only when none was given.
    inProc_ = setup.useInProcServer.value_or(
        platform::UserDefaults::standardUserDefaults().objectForKey("useInProcServer").boolValue());
    if (inProc_) {
        handler_ = std::make_unique<InProcHandler>(*this, std::make_unique<CopyingRunner>(std::move(setup.inProc)));
    } else {
        // Checked before the pointers are dereferenced below. The in-process handler needs none of
        // the three, so they may be null in that case.
        if (!setup.pool || !setup.crashFinder || !setup.presenter) {
            Exception::raise(platform::kInvalidArgumentException,
                             "An out-of-process queue needs a pool and a crash reporter");
        }
        handler_ = std::make_unique<OutOfProcHandler>(*this, *setup.pool, *setup.crashFinder, *setup.presenter,
                                                      std::move(setup.outOfProc));
    }
    logMessage(kLoggingVideo, "Queueing using %@",
               inProc_ ? std::string(InProcHandler::kClassName) : std::string(OutOfProcHandler::kClassName));
}

CompressionQueue::~CompressionQueue() {
    // The handler was given a reference to this queue, so it is destroyed first, while the mutex
    // and the tables are still alive for any call it makes on its way out.
    handler_.reset();
}

void CompressionQueue::queueJobs(const std::vector<std::shared_ptr<CompressionJob>>& jobs) {
    std::vector<std::shared_ptr<ExportParameters>> parameters;
    for (const auto& job : jobs) {
        // Jobs that are invalid or yield no parameters are left out silently; the rest are still
        // queued.
        if (!job->isValidJob()) continue;
        auto jobParameters = job->parameters();
        if (!jobParameters) continue;
        {
            // The reference is recorded before the handler gets the job, so that a lookup made
            // during queueing finds it. The lock is released before the handler is called, because
            // the handler may call back into methods that take the same mutex.
            std::lock_guard lock(mutex_);
            references_[job->uriRepresentation()] = job->serverReference();
        }
        parameters.push_back(std::move(jobParameters));
    }
    // Everything goes over in one call, and an empty list causes none.
    if (!parameters.empty()) handler_->queue(parameters);
}

void CompressionQueue::cancelJobs(const std::vector<std::shared_ptr<CompressionJob>>& jobs) {
    std::vector<std::string> identifiers;
    // Kept in the same sequence as `jobs`, since the loop below pairs the two by index.
    for (const auto& job : jobs) identifiers.push_back(job->uriRepresentation());
    // The handler is told of the whole group before the first abort, and the jobs are marked as
    // ended after that.
    handler_->identifiersAboutToBeAborted(identifiers);
    {
        // Ended before the aborts: what the servers still report for them is dropped.
        std::lock_guard lock(mutex_);
        for (const auto& identifier : identifiers) ended_.insert(identifier);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // A failed abort is logged and the loop goes on, so the remaining jobs are still cancelled
        // and this job's own output is still removed.
        try {
            handler_->abort(identifiers[i]);
        } catch (const Exception& e) {
            log("Abort of %@ failed: %@", identifiers[i], e.reason());
        }
        // Only what this job created: never a file the user chose to overwrite.
        jobs[i]->removeCreatedDestination();
    }
    for (const auto& job : jobs) {
        // Called on the job directly: the identifiers are already marked as ended, so a
        // `JobClient` would drop this call.
        job->serverIsStopping();
        kickVideoFor(job->uriRepresentation());
    }
}

std::shared_ptr<CompressionJob> CompressionQueue::jobForIdentifier(const std::string& identifier) const {
    if (!context_) {
        log("** Request for client - but our managed object context is not yet initialized - ignored");
        return nullptr;
    }
    // An object of another class gives null, just like an unknown identifier, so callers test
    // once.
    return std::dynamic_pointer_cast<CompressionJob>(context_->objectForURI(identifier));
}

std::vector<std::shared_ptr<CompressionJob>> CompressionQueue::listQueuedJobs() {
    std::vector<std::shared_ptr<CompressionJob>> jobs;
    for (const auto& identifier : handler_->currentlyQueued())
        if (auto job = jobForIdentifier(identifier)) jobs.push_back(std::move(job));
    return jobs;
}

// Being held by a server isn't enough: until some progress has arrived the job counts as queued,
// not running.
bool CompressionQueue::isRunningJob(const CompressionJob& job) {
    return handler_->isRunningIdentifier(job.uriRepresentation()) && job.progress() > 0;
}

// Compares object identifiers rather than pointers. Jobs without a recording never match.
bool CompressionQueue::anyJobQueuedForVideo(const VideoRecording& recording) {
    for (const auto& job : listQueuedJobs())
        if (const auto owner = job->forRecording(); owner && owner->objectID() == recording.objectID()) return true;
    return false;
}

Value::Dictionary CompressionQueue::monitorDataFor(const CompressionJob& job) {
    // Only the last path component is passed on, and a job without a recording gives an empty
    // name.
    const auto recording = job.forRecording();
    const std::string file = recording ? fs::path(recording->filename()).filename().string() : std::string();
    return {{"filename", file}, {"port", handler_->monitorPortFor(job.uriRepresentation())}};
}

void CompressionQueue::refreshProxyCache() {
    logMessage(kLoggingVideo, "Current jobs: %d", static_cast<int>(context_->allObjects(kCompressionJobEntity).size()));
    handler_->refreshProxyCache();
}

// --- JobDirectory ----------------------------------------------------------------------------------

bool CompressionQueue::jobExists(const std::string& identifier) {
    // A job that has ended counts as gone even while its object is still in the context.
    if (hasEnded(identifier) || !context_) return false;
    return static_cast<bool>(context_->objectForURI(identifier));
}

std::optional<std::string> CompressionQueue::serverReference(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    const auto found = references_.find(identifier);
    // None means the queue has no entry for this job, which differs from an entry holding an empty
    // reference.
    if (found == references_.end()) return std::nullopt;
    return found->second;
}

void CompressionQueue::setServerReference(const std::string& identifier, const std::string& port) {
    {
        // The table is updated at once, so `serverReference` gives the new port on any thread
        // straight away; the job's stored attribute follows later on the main thread.
        std::lock_guard lock(mutex_);
        references_[identifier] = port;
    }
    platform::performOnMain(
        [context = context_, identifier, port] {
            if (auto job = std::dynamic_pointer_cast<CompressionJob>(context->objectForURI(identifier))) {
                job->setServerReference(port);
                try {
                    context->save();
                } catch (const Exception& e) {
                    // Kept in the context; the next successful save writes it.
                    systemLog("*** Could not save the server of %@: %@", identifier, e.reason());
                }
            }
        },
        platform::WaitMode::DontWait);
}

std::shared_ptr<ClientOperations> CompressionQueue::clientForIdentifier(const std::string& identifier) {
    // An ended, missing or deleted job gets no client, so callers must be ready for null.
    if (hasEnded(identifier)) return nullptr;
    auto job = jobForIdentifier(identifier);
    if (!job || job->isDeleted()) return nullptr;
    return std::make_shared<JobClient>(*this, std::move(job), identifier);
}

std::string CompressionQueue::movieFilenameFor(const std::string& identifier) {
    const auto job = jobForIdentifier(identifier);
    const auto recording = job ? job->forRecording() : nullptr;
    return recording ? recording->filename() : std::string();
}

void CompressionQueue::kickVideoFor(const std::string& identifier) {
    const auto job = jobForIdentifier(identifier);
    if (const auto recording = job ? job->forRecording() : nullptr) {
        // The icon is derived: observers re-read it.
        recording->willChangeValueForKey("statusIcon");
        recording->didChangeValueForKey("statusIcon");
    }
}

bool CompressionQueue::noteOutcome(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    // An end closes the job for outcomes even if none was ever reported. Otherwise the insertion
    // tells whether this is the first: it answers true once and false from then on. Test and
    // insertion share one lock, so two threads can't both be first.
    if (ended_.contains(identifier)) return false;
    return outcomes_.insert(identifier).second;
}

bool CompressionQueue::noteEnded(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    // True just for the call that marks the end; `cancelJobs` marks its jobs by inserting into the
    // same set.
    return ended_.insert(identifier).second;
}

bool CompressionQueue::hasEnded(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    return ended_.contains(identifier);
}

// --- Reconciliation --------------------------------------------------------------------------------

void CompressionQueue::failJobsNotBeingProcessed() {
    // Settles each job that the store knows but the handler doesn't hold. If the jobs can't be
    // listed nothing is done at all, journals included.
    std::vector<platform::store::ManagedObject::Ref> all;
    try {
        all = context_->allObjects(kCompressionJobEntity);
    } catch (const Exception& e) {
        log("Error %@ while getting all jobs, not performing synchronization", e.reason());
        return;
    }
    const auto queued = handler_->currentlyQueued();
    for (const auto& object : all) {
        auto job = std::dynamic_pointer_cast<CompressionJob>(object);
        if (!job || std::find(queued.begin(), queued.end(), job->uriRepresentation()) != queued.end()) continue;
        // Caught per job, so one that can't be settled doesn't keep the others from being handled.
        try {
            settleJob(job);
        } catch (const std::exception& e) {
            log("Job %@ could not be settled: %@", job->uriRepresentation(), std::string(e.what()));
        }
    }
    setAsideOrphanJournals(queued);
}

void CompressionQueue::settleJob(const std::shared_ptr<CompressionJob>& job) {
    const std::string identifier = job->uriRepresentation();
    const auto client = clientForIdentifier(identifier);
    // A job that has already ended or been deleted needs no settling, and its journals stay where
    // they are.
    if (!client) return;
    // The outcome the application had received first, then the server's journal, then a failure.
    std::optional<JournalRecord> record;
    std::vector<std::string> replayed;
    for (const char* folder : {Journal::kReceivedJournalFolder, Journal::kServerJournalFolder}) {
        // Two levels of handling: the inner one is for a journal that exists but can't be read,
        // which is moved aside, and the outer one for failing to reach a journal at all, which is
        // just logged. Both let the loop go on to the next folder.
        try {
            const Journal journal(identifier, folder);
            if (!journal.hasJournal()) continue;
            try {
                // The first readable record wins, and a later journal isn't read once there is
                // one. Its path is still collected, so both files are deleted and the same outcome
                // can't be replayed from the second.
                if (!record) record = journal.record();
                replayed.push_back(journal.journalPath());
            } catch (const Exception& e) {
                log("Journal %@ of %@ is set aside: %@", std::string(folder), identifier, e.reason());
                setAside(journal.journalPath());
            }
        } catch (const Exception& e) {
            log("No journal of %@ in %@: %@", identifier, std::string(folder), e.reason());
        }
    }
    if (record) {
        client->feedbackDetailSuccess(record->summary, record->detail, record->success);
    } else {
        const auto recording = job->forRecording();
        log("Apparently %@ isn't queued by any server", recording ? recording->filename() : std::string());
        client->feedbackDetailSuccess(
            "Failed", "Job removed due to server being inactive/failed - no journal information was available.", false);
    }
    // Has to follow the outcome, because `noteOutcome` refuses anything for a job marked as ended.
    client->serverIsStopping();
    // Removed only once the job's end has been saved (queued before this on the main thread).
    platform::performOnMain(
        [replayed] {
            for (const auto& path : replayed) ::unlink(path.c_str());
        },
        platform::WaitMode::DontWait);
}

void CompressionQueue::setAsideOrphanJournals(const std::vector<std::string>& queued) {
    // A journal's file name is the last part of its job's URI, so putting this prefix in front
    // gives back the full identifier for the lookup.
    const std::string prefix = "x-coredata://" + context_->storeUUID() + "/" + kCompressionJobEntity + "/";
    for (const char* folderName : {Journal::kReceivedJournalFolder, Journal::kServerJournalFolder}) {
        std::string folder;
        try {
            folder = Journal::journalDirectory(folderName);
        } catch (const Exception&) {
            // A folder that can't be determined is skipped, and the other one is still searched.
            continue;
        }
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            // This also passes over the "Set Aside" folder, which lies inside the folder being
            // searched, so journals moved there aren't picked up again.
            if (!entry.is_regular_file(error)) continue;
            const std::string identifier = prefix + entry.path().filename().string();
            // Journals of jobs a server still holds are left alone, as are those whose job exists
            // in the store; what remains has no owner.
            if (std::find(queued.begin(), queued.end(), identifier) != queued.end()) continue;
            if (context_->objectForURI(identifier)) continue;
            log("Journal %@ belongs to no job - set aside", entry.path().string());
            setAside(entry.path().string());
        }
    }
}
