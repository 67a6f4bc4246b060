/*
 * Builds the tables that map operation names to calls on a server or a client object, and lists
 * the names for each endpoint. A table entry joins a name, its return and argument type codes, and
 * a lambda that checks the object arguments, makes the call and returns a value to suit the return
 * code. The lambdas capture the wrapped object by reference, so it must outlive the table. A wrong
 * kind of argument raises before the wrapped object is called, so a refused call changes nothing
 * there.
 */
#include "DravelServer/Protocol/OperationTargets.h"

#include "DravelServer/Job/ExportParameters.h"
#include "foundation/Exception.h"

using platform::Exception;
using platform::Value;

namespace {

[[noreturn]] void wrongArgument(const char* operation, const char* expected, const Value& value) {
    Exception::raise(platform::kInvalidArgumentException, "%s takes %s, not %@", operation, expected,
                     archivedClassName(value));
}

std::string stringArgument(const char* operation, const Value& value) {
    if (!value.isString()) wrongArgument(operation, "a string", value);
    return value.stringValue();
}

// A text parameter that may be nil.
std::optional<std::string> optionalString(const char* operation, const Value& value) {
    // Null alone means "no text"; a number, for example, goes on to `stringArgument` and raises.
    if (value.isNull()) return std::nullopt;
    return stringArgument(operation, value);
}

// The whole list is converted before anything is queued: with two good elements and a bad third,
// the call raises and no job reaches the server. An empty list gives an empty result, not an
// error.
std::vector<std::shared_ptr<ExportParameters>> jobList(const Value& value) {
    if (!value.isArray()) wrongArgument("queue:", "a list of ExportParameters", value);
    std::vector<std::shared_ptr<ExportParameters>> jobs;
    for (const auto& element : value.arrayValue()) {
        auto job = element.objectAs<ExportParameters>();
        if (!job) wrongArgument("queue:", "a list of ExportParameters", element);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace

const std::vector<std::string>& serverEndpointOperations() {
    // Built once, on the first call; the returned reference then stays valid, so callers need not
    // copy the list.
    static const std::vector<std::string> names = {
        "isAlive",           "queue:",           "abort:", "currentlyQueued", "processID", "setFeedbackURL:",
        "clientIsGoingAway", "clientHasReturned"};
    return names;
}

const std::vector<std::string>& applicationEndpointOperations() {
    static const std::vector<std::string> names = {
        "progressUpdate:eta:", "feedback:detail:success:", "serverIsStopping", "serverIsTerminating"};
    return names;
}

std::unique_ptr<OperationTable> makeServerOperationsTarget(ServerOperations& server) {
    auto table = std::make_unique<OperationTable>();
    // The "c" code goes with a number here: true gives 1 and false gives 0.
    table->add("isAlive", {"c", {}}, [&server](const auto&) { return Value(server.isAlive() ? 1 : 0); });
    table->add("queue:", {"v", {"@"}}, [&server](const auto& a) {
        server.queue(jobList(a[0]));
        // Operations with the code "v" return an empty value as a placeholder;
        // `encodeInvocationResponse` sends no reply for that code.
        return Value();
    });
    table->add("abort:", {"v", {"@"}}, [&server](const auto& a) {
        server.abort(stringArgument("abort:", a[0]));
        return Value();
    });
    table->add("currentlyQueued", {"@", {}}, [&server](const auto&) {
        Value::Array identifiers;
        // The returned vector lives until the loop ends, so its strings can be moved out. With
        // nothing queued the result is an empty array, which is still a reply.
        for (auto& identifier : server.currentlyQueued()) identifiers.emplace_back(std::move(identifier));
        return Value(std::move(identifiers));
    });
    table->add("processID", {"i", {}}, [&server](const auto&) { return Value(server.processID()); });
    table->add("setFeedbackURL:", {"v", {"@"}}, [&server](const auto& a) {
        // Null clears the feedback URL. Nothing is parsed here: a value that is neither null nor
        // already a URL raises.
        if (a[0].isNull()) {
            server.setFeedbackURL(std::nullopt);
        } else if (a[0].isURL()) {
            server.setFeedbackURL(a[0].urlValue());
        } else {
            wrongArgument("setFeedbackURL:", "a URL", a[0]);
        }
        return Value();
    });
    table->add("clientIsGoingAway", {"v", {}}, [&server](const auto&) {
        server.clientIsGoingAway();
        return Value();
    });
    table->add("clientHasReturned", {"v", {}}, [&server](const auto&) {
        server.clientHasReturned();
        return Value();
    });
    return table;
}

std::unique_ptr<OperationTable> makeClientOperationsTarget(ClientOperations& client) {
    auto table = std::make_unique<OperationTable>();
    table->add("progressUpdate:eta:", {"v", {"d", "@"}}, [&client](const auto& a) {
        client.progressUpdateEta(a[0].doubleValue(), optionalString("progressUpdate:eta:", a[1]));
        return Value();
    });
    // Unlike the eta above, which stays absent when null, a null summary or detail becomes an
    // empty string. Any nonzero third argument means success: (null, "disk full", 0) reaches the
    // client as ("", "disk full", false).
    table->add("feedback:detail:success:", {"v", {"@", "@", "c"}}, [&client](const auto& a) {
        client.feedbackDetailSuccess(optionalString("feedback:detail:success:", a[0]).value_or(""),
                                     optionalString("feedback:detail:success:", a[1]).value_or(""),
                                     a[2].integerValue() != 0);
        return Value();
    });
    table->add("serverIsStopping", {"v", {}}, [&client](const auto&) {
        client.serverIsStopping();
        return Value();
    });
    return table;
}
