/*
 * Sends a crash report as a web form and turns whatever happens into one reply dictionary.
 * postReport names the fields, makeRequest does the blocking transfer and parsing, and judgeReply
 * later shows the result to the user. Local failures take the same shape as a server's error
 * answer, so isSuccess and judgeReply need no separate path for them. The only state is the
 * endpoint, which the shown methods do not change, so a copy can work on another thread.
 */
#include "CrashReports/CrashPoster.h"

#include "KVDCommonTiger/Logging.h"
#include "Web/WebSites.h"
#include "Web/WebTransfer.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "ui/Prompts.h"

namespace {

// Uses the "status" and "message" keys that isSuccess and judgeReply look up, so the text given
// here ends up in the alert.
platform::Value::Dictionary errorReply(std::string message) {
    return {{"status", platform::Value("error")}, {"message", platform::Value(std::move(message))}};
}

std::string localized(std::string_view key, std::string_view text) {
    return platform::Bundle::mainBundle().localizedString(key, text);
}

}  // namespace

// The site's setting is read once, at construction; a later change does not reach an existing
// poster.
CrashPoster::CrashPoster(std::string endpointURL)
    : endpointURL_(endpointURL.empty() ? web::siteURL(web::kCrashSiteKey, web::kCrashPath) : std::move(endpointURL)) {}

platform::Value::Dictionary CrashPoster::postReport(const Report& report) const {
    return makeRequest({{"crashLog", report.crashLog},
                        {"customerName", report.customerName},
                        {"email", report.email},
                        {"applicationName", report.applicationName}});
}

platform::Value::Dictionary CrashPoster::makeRequest(
    const std::vector<std::pair<std::string, std::string>>& fields) const {
    web::Request request;
    request.url = endpointURL_;
    request.formBody = web::formEncode(fields);
    request.userAgent = kUserAgent;
    request.connectTimeoutSeconds = kConnectTimeoutSeconds;
    request.totalTimeoutSeconds = kTotalTimeoutSeconds;
    request.security = web::Security::Private;
    const web::Reply reply = web::perform(request);
    // Nothing came back and the transfer failed, so there is no HTTP answer worth naming and only
    // the transfer error is reported.
    if (reply.body.empty() && !reply.completed()) {
        return errorReply(platform::format("Curl error %d, %@", reply.curlCode, reply.error));
    }
    // Covers a transfer that broke off after part of the body and one that ended with an HTTP
    // error. The body is not parsed in either case. A completed transfer with status 503 and no
    // error text reads "no transfer error, the server answered HTTP status 503" after the curl
    // code.
    if (!reply.completed() || reply.status >= 400) {
        const std::string reason = platform::format("the server answered HTTP status %ld", reply.status);
        return errorReply(platform::format("Curl error %d, %@, %@", reply.curlCode,
                                           reply.error.empty() ? std::string("no transfer error") : reply.error,
                                           reason));
    }
    // The parser raises on data it cannot read, for example when a web page comes back instead of
    // a property list; the catch turns that into an ordinary error reply.
    try {
        const platform::Value parsed = platform::propertyListFromData(reply.body);
        if (parsed.isDictionary()) return parsed.dictionaryValue();
        return errorReply("The server's answer is not a dictionary");
    } catch (const platform::Exception& e) {
        platform::Value::Dictionary failed = errorReply(e.reason());
        // The raw answer travels with the error so that judgeReply, which logs the whole
        // dictionary, records what the server really sent. The alert shows only the message.
        failed["payload"] = platform::Value(std::string(reply.body.begin(), reply.body.end()));
        return failed;
    }
}

bool CrashPoster::isSuccess(const platform::Value::Dictionary& reply) {
    const auto status = reply.find("status");
    // An exact match on a string: a missing status, a number or "OK" in capitals all count as
    // failure.
    return status != reply.end() && status->second.isString() && status->second.stringValue() == "ok";
}

bool CrashPoster::judgeReply(const platform::Value::Dictionary& reply, QWidget* parent) {
    if (isSuccess(reply)) return true;
    logLine(kClassName, "Error %@", platform::Value(reply));
    const auto message = reply.find("message");
    // The message may be absent or of another type in a server's answer, so the alert falls back
    // to a fixed text.
    const std::string text = message != reply.end() && message->second.isString() ? message->second.stringValue()
                                                                                  : std::string("no message");
    platform::ui::AlertRequest alert;
    alert.messageText =
        platform::format(localized("Error at server", "We had a problem while talking to the server at %@"),
                         web::siteHostName(web::kCrashSiteKey));
    alert.informativeText = platform::format(
        localized("Error at server detail",
                  "We didn't get the expected response.\n\nWe received '%@'.\n\nPlease write to %@ and tell us "
                  "about it. We apologise for the trouble."),
        text, platform::UserDefaults::standardUserDefaults().stringForKey(web::kSupportEmailKey));
    alert.buttons = {localized("OK", "OK")};
    platform::ui::prompts().runAlert(alert, parent);
    return false;
}
