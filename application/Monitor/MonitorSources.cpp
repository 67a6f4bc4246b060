/*
 * Answers the monitor's questions from the compression queue and from the port pool. The queue's
 * answers are lookups in the application's own objects, while currentlyQueued sends a request to a
 * local server and waits for the reply, up to the given time-out.
 */
#include "Monitor/MonitorSources.h"

#include <filesystem>

#include "CompressionQueue.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Protocol/CURL/DravelCURL.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "VideoRecording.h"
#include "foundation/Format.h"

std::vector<platform::Value::Dictionary> CompressionQueueSource::queuedRows() {
    std::vector<platform::Value::Dictionary> rows;
    for (const auto& job : queue_.listQueuedJobs()) rows.push_back(queue_.monitorDataFor(*job));
    return rows;
}

std::optional<std::string> CompressionQueueSource::recordingFilenameFor(const std::string& identifier) {
    const auto job = queue_.jobForIdentifier(identifier);
    if (!job) return std::nullopt;
    const auto recording = job->forRecording();
    // Keeps the last path component: "/movies/a.mov" gives "a.mov".
    return recording ? std::filesystem::path(recording->filename()).filename().string() : std::string();
}

std::vector<int> ServerPoolSource::portsInUse() {
    return pool_.portsInUse();
}

bool ServerPoolSource::isPooled(int port) {
    return static_cast<bool>(pool_.proxyOnPort(port));
}

std::vector<std::string> ServerPoolSource::currentlyQueued(int port, double timeoutSeconds) {
    DravelCURL curl(platform::URL{"", platform::format("http://localhost:%d", port)});
    // The archive form keeps this time-out (the invocation form would set the operation's own).
    curl.setTotalTimeoutSeconds(timeoutSeconds);
    const platform::Value reply =
        DravelInvocation::responseAsArray(curl.perform(DravelInvocation("currentlyQueued").archived()));
    std::vector<std::string> identifiers;
    for (const auto& item : reply.arrayValue()) {
        // Items that are not strings are skipped, so the result can be shorter than the reply, and
        // a position in it counts the strings before it, not the reply's items.
        if (item.isString()) identifiers.push_back(item.stringValue());
    }
    return identifiers;
}
