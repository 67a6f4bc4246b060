#pragma once
// How a job in a server reports to the application: progress, the final outcome and the end of
// the job become invocations posted to the application's feedback endpoint, each tagged with the
// job identifier ("kCompressionJobIdentifier"). While stopped (the application said it is going
// away) or when a post fails, the final outcome goes to the job's journal instead; progress and
// stop messages are then dropped. Identifier "global" serves the server's termination notice.
//
// Threads: the job thread (reports), the request thread (`stopInvocations`, `startInvocations`,
// `setClientURL`, reports for aborted jobs) and the main thread. Fields: `identifier_` set once;
// `invocationLock_` held for each whole post (it serialises posts, by design the only lock held
// across an HTTP call) and guards `curl_` and `curlURL_`; `stateMutex_` (never held across a
// post) guards `state_`, `nextState_` and `posting_`; `urlMutex_` guards `clientURL_`.
// `stopInvocations`, `startInvocations` and `setClientURL` never wait for a post in progress.
// `keepAwakeMutex_` guards `keepAwake_`, the inhibitor that progress keeps taken for the job.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Protocol/CURL/DravelCURL.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"
#include "system/KeepAwake.h"

class DravelFeedback : public ClientOperations, public Loggable<DravelFeedback> {
public:
    static constexpr const char* kClassName = "DravelFeedback";

    // Posting, no URL.
    explicit DravelFeedback(std::string identifier);

    const std::string& identifier() const { return identifier_; }
    // Takes effect at the next post; the client in use by a post in progress is not disturbed.
    void setClientURL(const std::optional<platform::URL>& url);
    std::optional<platform::URL> clientURL() const;

    void progressUpdateEta(double percent, const std::optional<std::string>& eta) override;
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override;
    void serverIsStopping() override;
    void serverIsTerminating(int port);

    void stopInvocations();
    void startInvocations();
    bool isStopped() const;
    // For good (the server was told to terminate): nothing is posted any more, and the outcome is
    // written to the journal only when `journalOutcome` (no application is listening) or dropped.
    void silence(bool journalOutcome);

    // Posts unless stopped or without a URL; platform exceptions are logged and give null.
    platform::Value doInvoke(DravelInvocation& invocation);
    // The reply object; null when nothing was posted. Raises what the post raised.
    platform::Value perform(DravelInvocation& invocation);
    void writeJournal(const std::string& summary, const std::string& detail, bool success);

    std::string description() const;

private:
    enum class State { Posting, Stopped };
    enum class Outcome { Posted, SkippedStopped, SkippedNoURL };
    Outcome post(DravelInvocation& invocation, platform::Value& reply);
    void requestState(State state, const char* nowText, const char* laterText);

    const std::string identifier_;

    std::mutex invocationLock_;
    std::unique_ptr<DravelCURL> curl_;
    std::optional<platform::URL> curlURL_;

    mutable std::mutex stateMutex_;
    State state_ = State::Posting;
    State nextState_ = State::Posting;
    bool posting_ = false;

    mutable std::mutex urlMutex_;
    std::optional<platform::URL> clientURL_;

    std::atomic<bool> silenced_{false};
    std::atomic<bool> journalWhenSilenced_{false};

    std::mutex keepAwakeMutex_;
    platform::system::KeepAwake keepAwake_{"Converting a movie"};
};
