#pragma once
// The sending half of the protocol: POSTs one archived `DravelInvocation` to a local endpoint
// ("http://localhost:%d") and reads the reply body back as an object, raising again an exception
// the receiver archived. The request carries the body with its exact length and the header lines
// "Content-Type: application/octet-stream", "Transfer-Encoding:" and "Expect:" (no chunking, no
// continue handshake). Time-outs: connect 5 s; total 10 s for "isAlive" probes, 300 s for other
// calls; a time-out, like any transfer failure, raises "CurlFailure" with the library's code.
//
// Threads: one thread at a time per client.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DravelServer/Protocol/DravelInvocation.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"
#include "net/HttpClient.h"

inline constexpr const char* kCurlFailure = "CurlFailure";

class DravelCURL : public Loggable<DravelCURL> {
public:
    static constexpr const char* kClassName = "DravelCURL";
    static constexpr double kConnectTimeoutSeconds = 5;
    static constexpr double kProbeTimeoutSeconds = 10;
    static constexpr double kCallTimeoutSeconds = 300;

    explicit DravelCURL(const platform::URL& url);

    const platform::URL& url() const { return url_; }
    bool verbose() const { return verbose_; }
    void setVerbose(bool verbose) { verbose_ = verbose; }
    // The total time-out of the next transfers (tests shorten it).
    void setTotalTimeoutSeconds(double seconds) { http_.setTotalTimeoutSeconds(seconds); }

    void setBody(platform::Value::Data data);
    // The raw reply body. Raises NSInternalInconsistencyException without a body, "CurlFailure"
    // when the transfer fails.
    platform::Value::Data perform();
    // The reply object (null for an empty reply); raises the archived exception of a failed call.
    platform::Value perform(platform::Value::Data archivedInvocation);
    // Archives the invocation and performs it with the time-out its operation calls for.
    platform::Value perform(const DravelInvocation& invocation);

    static double totalTimeoutFor(std::string_view operation);
    static const std::vector<std::string>& requestHeaderLines();

private:
    platform::URL url_;
    platform::net::HttpClient http_;
    bool verbose_ = false;
    std::optional<platform::Value::Data> uploadData_;
};
