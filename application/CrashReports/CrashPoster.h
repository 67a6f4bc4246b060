#pragma once
// Posts a crash report as a form to the maker's crash endpoint (the crash site's
// "/store/crash.php") and reads the reply, a property list {"status": "ok"|"error", "message"}.
// The report carries the user's name, e-mail and logs, so it goes only over https with the
// certificate checked, or plain http to a loopback host (tests); user agent "KVDCrashReporter",
// 20 s to connect, 60 s in all. The transfer blocks its thread: the sheet runs it on a worker.
//
// Threads: `makeRequest` and `postReport` on any thread (a worker); `judgeReply`'s alert on the
// main thread.

#include <string>
#include <utility>
#include <vector>

#include "foundation/Value.h"

class QWidget;

class CrashPoster {
public:
    static constexpr const char* kClassName = "CrashPoster";
    static constexpr const char* kUserAgent = "KVDCrashReporter";
    static constexpr long kConnectTimeoutSeconds = 20;
    static constexpr long kTotalTimeoutSeconds = 60;

    struct Report {
        std::string crashLog;
        std::string customerName;
        std::string email;
        std::string applicationName;
    };

    // The endpoint from the crash site's setting, unless one is given (tests).
    explicit CrashPoster(std::string endpointURL = {});
    const std::string& endpointURL() const { return endpointURL_; }

    // One POST of the four fields; the reply dictionary (made locally on failure).
    platform::Value::Dictionary postReport(const Report& report) const;
    platform::Value::Dictionary makeRequest(const std::vector<std::pair<std::string, std::string>>& fields) const;
    // Main thread: true when the reply says "ok"; otherwise logs it and shows the "Error at
    // server" alert on `parent`.
    static bool judgeReply(const platform::Value::Dictionary& reply, QWidget* parent);
    static bool isSuccess(const platform::Value::Dictionary& reply);

    std::string className() const { return kClassName; }

private:
    std::string endpointURL_;
};
