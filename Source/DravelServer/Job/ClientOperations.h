#pragma once
// How a running job reports: implemented by the compression job, the server's feedback client,
// the proxy that forwards feedback and the job runner itself.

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
