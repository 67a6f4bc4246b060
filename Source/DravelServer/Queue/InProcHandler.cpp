/*
 * Runs queued jobs on a thread of this process, each with the client the directory holds for it.
 * kickOffJob looks the client up on the owner thread and keeps it in clients_, where
 * startRecompress finds it on the job thread. Once the runner returns or raises, startRecompress
 * drops the entry and hands completion back to the queue.
 */
#include "DravelServer/Queue/InProcHandler.h"

#include "foundation/Exception.h"

InProcHandler::InProcHandler(JobDirectory& directory, std::unique_ptr<InProcRunner> runner)
    : JobQueue(), directory_(directory), runner_(std::move(runner)) {}

InProcHandler::~InProcHandler() {
    // Stopping first keeps the join short, since endJobThread waits for the running job however
    // much work it has left.
    runner_->stop();
    endJobThread();
}

bool InProcHandler::isRunningIdentifier(const std::string& identifier) {
    const auto running = runningJob();
    return running && running->identifier() == identifier;
}

void InProcHandler::kickOffJob(std::shared_ptr<ExportParameters> job) {
    auto client = directory_.clientForIdentifier(job->identifier());
    if (!client) {
        logMessage(kLoggingQueueing, "No client for Job %@, skipping this job", job->identifier());
        removeFromQueue(job->identifier());
        // runNextJob has already marked this job as running, so without this hand-off no later job
        // would start.
        recompressionComplete();
        return;
    }
    {
        std::lock_guard lock(clientsMutex_);
        clients_[job->identifier()] = std::move(client);
    }
    JobQueue::kickOffJob(std::move(job));
}

std::shared_ptr<ClientOperations> InProcHandler::clientFor(const std::string& identifier) {
    {
        std::lock_guard lock(clientsMutex_);
        if (const auto found = clients_.find(identifier); found != clients_.end()) return found->second;
    }
    // A waiting job has no entry in clients_ yet, so aborting one gets its client from here.
    return directory_.clientForIdentifier(identifier);
}

void InProcHandler::startRecompress(std::shared_ptr<ExportParameters> job) {
    std::shared_ptr<ClientOperations> client;
    {
        std::lock_guard lock(clientsMutex_);
        client = clients_[job->identifier()];
    }
    try {
        runner_->recompress(job, client);
    } catch (const platform::Exception& e) {
        log("Failed with exception %@", e.reason());
        client->feedbackDetailSuccess("Conversion failed", e.reason(), false);
    } catch (const std::exception& e) {
        log("Failed with exception %@", std::string(e.what()));
        client->feedbackDetailSuccess("Conversion failed", e.what(), false);
    } catch (...) {
        log("Failed with an unknown exception");
        client->feedbackDetailSuccess("Conversion failed", "An unknown error ended the conversion", false);
    }
    client->serverIsStopping();
    {
        std::lock_guard lock(clientsMutex_);
        clients_.erase(job->identifier());
    }
    recompressionComplete();
}
