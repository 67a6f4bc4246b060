// Request bodies through an invocation endpoint's decoder and dispatch, as its listener hands them
// over: the first byte picks the endpoint (even: a server's, odd: the application's), the rest is
// the body. The targets only record what they are asked, so no job starts and no file is touched;
// the feedback URL goes through the server's loopback check. A platform::Exception out of `invoke`
// is the listener's 500; anything else escaping, a crash or a sanitizer report is a finding, and
// so is a reply body that does not read back.
//
// Run: fuzz_invocation <corpus folder> -max_total_time=30. When a corpus folder is given, one
// well-formed invocation of every operation is written into it first (as "seed-*").

#include <cstdint>
#include <cstdio>
#include <string>

#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "FuzzSupport.h"
#include "foundation/Exception.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "net/HttpClient.h"

using platform::Value;

namespace {

class RecordingServer final : public ServerOperations {
public:
    void clientHasReturned() override { ++calls; }
    void clientIsGoingAway() override { ++calls; }
    void setFeedbackURL(const std::optional<platform::URL>& url) override {
        if (url && !platform::net::isLoopbackHttpURL(url->absoluteString())) {
            platform::Exception::raise(platform::kInvalidArgumentException, "not a loopback URL");
        }
        ++calls;
    }
    std::vector<std::string> currentlyQueued() override { return queued; }
    void abort(const std::string& identifier) override { std::erase(queued, identifier); }
    void queue(const std::vector<std::shared_ptr<ExportParameters>>& jobs) override {
        for (const auto& job : jobs) {
            if (queued.size() < 64) queued.push_back(job->identifier());
        }
    }
    bool isAlive() override { return true; }
    int processID() override { return 4242; }

    std::vector<std::string> queued;
    int calls = 0;
};

class RecordingClient final : public ClientOperations {
public:
    void feedbackDetailSuccess(const std::string&, const std::string&, bool) override { ++calls; }
    void serverIsStopping() override { ++calls; }
    void progressUpdateEta(double, const std::optional<std::string>&) override { ++calls; }
    int calls = 0;
};

void writeSeed(const std::string& folder, int number, std::uint8_t endpoint, const DravelInvocation& invocation) {
    const std::string path = folder + "/seed-" + std::to_string(number);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    const auto body = invocation.archived();
    std::fwrite(&endpoint, 1, 1, file);
    std::fwrite(body.data(), 1, body.size(), file);
    std::fclose(file);
}

DravelInvocation withArguments(const char* selector, Value::Array arguments) {
    DravelInvocation invocation(selector);
    invocation.setArgument(Value(std::move(arguments)), kServerMethodArguments);
    return invocation;
}

void writeSeeds(const std::string& folder) {
    auto job = std::make_shared<ExportParameters>();
    job->setIdentifier("x-coredata://5C1D/CompressionJob/p1");
    job->setSourceMovieFilename("/nonexistent/source.mov");
    job->setDestinationMovieFilename("/nonexistent/result.mov");
    const DravelInvocation server[] = {
        DravelInvocation("isAlive"),
        DravelInvocation("currentlyQueued"),
        DravelInvocation("processID"),
        DravelInvocation("clientIsGoingAway"),
        withArguments("queue:", {Value(Value::Array{Value(platform::ObjectRef(job))})}),
        withArguments("abort:", {Value("x-coredata://5C1D/CompressionJob/p1")}),
        withArguments("setFeedbackURL:", {Value(platform::URL{"", "http://localhost:23346"})}),
        DravelInvocation(),
    };
    const DravelInvocation application[] = {
        withArguments("progressUpdate:eta:", {Value(42.5), Value("About a minute")}),
        withArguments("feedback:detail:success:", {Value("Conversion successful"), Value("Saved"), Value(1)}),
        DravelInvocation("serverIsStopping"),
    };
    int number = 0;
    for (const auto& invocation : server) writeSeed(folder, number++, 0, invocation);
    for (const auto& invocation : application) writeSeed(folder, number++, 1, invocation);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    registerProtocolArchivableClasses();
    if (const auto corpus = fuzz::corpusFolder(*argc, *argv)) writeSeeds(*corpus);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static RecordingServer server;
    static RecordingClient client;
    static const auto serverTarget = makeServerOperationsTarget(server);
    static const auto clientTarget = makeClientOperationsTarget(client);
    static InvocationHandler serverEndpoint(serverTarget.get(), serverEndpointOperations());
    static InvocationHandler applicationEndpoint(clientTarget.get(), applicationEndpointOperations());
    InvocationHandler& endpoint = (data[0] & 1) ? applicationEndpoint : serverEndpoint;
    std::optional<Value::Data> reply;
    try {
        reply = endpoint.invoke({data + 1, size - 1});
    } catch (const platform::Exception&) {
        return 0;  // the listener's 500
    }
    // Not caught: whatever the endpoint answers, the caller must be able to read.
    if (reply) platform::KeyedUnarchiver::unarchiveRootObject(*reply, DravelInvocation::archiveClassAllowList());
    if (server.queued.size() >= 64) server.queued.clear();
    return 0;
}
