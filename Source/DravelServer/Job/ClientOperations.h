#pragma once
// How a running job reports: implemented by the compression job, the server's feedback client,
// the proxy that forwards feedback and the job runner itself.
//
// Threads: in a job's process the calls come from the job thread (the compressors' progress,
// the outcome, `serverIsStopping` after the job), from the runner's progress thread (its pushes
// four times a second) and from a compressor's own threads; in the application they come from
// the feedback listener's request thread (a server's calls) or from an in-process job's threads.
// An implementation takes each call on whichever thread makes it, returns without waiting for
// another thread (the main thread in particular: it queues what must run there), and may see
// two calls of one job at once (progress beside progress); the outcome follows the last progress.

#include <optional>
#include <string>

class ClientOperations {
public:
    virtual ~ClientOperations() = default;
    // `feedback:detail:success:`: the job's outcome (summary, detail).
    virtual void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) = 0;
    virtual void serverIsStopping() = 0;
    // `progressUpdate:eta:`: percent from 0 to 100 and the time-left text, if any.
    virtual void progressUpdateEta(double percent, const std::optional<std::string>& eta) = 0;
};
