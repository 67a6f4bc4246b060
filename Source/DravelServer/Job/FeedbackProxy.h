#pragma once
// Maps the progress of an export with a frame-by-frame pre-pass onto one scale: with an effect
// stack the pre-pass shows as 0 to 50 % and the export as 50 to 100 %; otherwise each pass
// reports 0 to 100 %. Estimates are never forwarded; outcomes pass unchanged.
//
// Threads: the job thread sets the pass; progress may arrive on the compressor's threads, so the
// pass flag is atomic.

#include <atomic>
#include <memory>

#include "DravelServer/Job/ClientOperations.h"

class FeedbackProxy final : public ClientOperations {
public:
    FeedbackProxy(std::shared_ptr<ClientOperations> client, bool effectStack)
        : realClient_(std::move(client)), effectStack_(effectStack) {}

    void setRealClient(std::shared_ptr<ClientOperations> client) { realClient_ = std::move(client); }
    void setFirstPass(bool firstPass) { firstPass_.store(firstPass); }
    bool firstPass() const { return firstPass_.load(); }

    void progressUpdateEta(double percent, const std::optional<std::string>&) override {
        if (!realClient_) return;
        if (effectStack_)
            realClient_->progressUpdateEta(firstPass_.load() ? percent * 0.5 : percent * 0.5 + 50, std::nullopt);
        else
            realClient_->progressUpdateEta(percent, std::nullopt);
    }
    void feedbackDetailSuccess(const std::string& summary, const std::string& detail, bool success) override {
        if (realClient_) realClient_->feedbackDetailSuccess(summary, detail, success);
    }
    void serverIsStopping() override {
        if (realClient_) realClient_->serverIsStopping();
    }

private:
    std::shared_ptr<ClientOperations> realClient_;  // set by the job thread before the passes
    const bool effectStack_;
    std::atomic<bool> firstPass_{false};
};
