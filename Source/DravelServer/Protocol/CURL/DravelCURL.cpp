/*
 * Sends one archived invocation as an HTTP POST and turns the reply bytes back into a value. The
 * overload taking an invocation picks the time-out and archives, the one taking bytes stores them
 * as the body and decodes the reply, and the one without parameters does the transfer.
 */
#include "DravelServer/Protocol/CURL/DravelCURL.h"

#include "foundation/Exception.h"
#include "foundation/archiving/ArchivedException.h"

using platform::Exception;
using platform::Value;

DravelCURL::DravelCURL(const platform::URL& url) : url_(url), http_(url.absoluteString()) {
    http_.setConnectTimeoutSeconds(kConnectTimeoutSeconds);
    http_.setTotalTimeoutSeconds(kCallTimeoutSeconds);
}

const std::vector<std::string>& DravelCURL::requestHeaderLines() {
    static const std::vector<std::string> lines = {"Content-Type: application/octet-stream",
                                                   "Transfer-Encoding:", "Expect:"};
    return lines;
}

double DravelCURL::totalTimeoutFor(std::string_view operation) {
    return operation == "isAlive" ? kProbeTimeoutSeconds : kCallTimeoutSeconds;
}

void DravelCURL::setBody(Value::Data data) {
    uploadData_ = std::move(data);
}

Value::Data DravelCURL::perform() {
    if (!uploadData_)
        Exception::raise(platform::kInternalInconsistencyException, "No upload data specified for request");
    http_.setVerbose(verbose_);
    const auto body = std::move(*uploadData_);
    // The body is used up before the transfer, so a second perform needs a new setBody even when
    // this one fails.
    uploadData_.reset();
    auto result = http_.post(body, requestHeaderLines());
    if (result.curlCode != 0) {
        Exception::raise(kCurlFailure, "Failed to perform invocation, curl error %d", result.curlCode);
    }
    return std::move(result.body);
}

Value DravelCURL::perform(Value::Data archivedInvocation) {
    setBody(std::move(archivedInvocation));
    const auto reply = perform();
    // The status is not looked at: a 500 has no body and reads as nil.
    if (reply.empty()) return Value();
    Value object = platform::KeyedUnarchiver::unarchiveRootObject(reply, DravelInvocation::archiveClassAllowList());
    // Raised here, so a caller never receives a remote failure as an ordinary result.
    if (const auto exception = object.objectAs<platform::ArchivedException>()) exception->raise();
    return object;
}

Value DravelCURL::perform(const DravelInvocation& invocation) {
    // Set on each such call, replacing a value given earlier through setTotalTimeoutSeconds, and
    // it stays in force for later transfers.
    http_.setTotalTimeoutSeconds(totalTimeoutFor(invocation.selectorName()));
    return perform(invocation.archived());
}
