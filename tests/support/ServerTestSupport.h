#pragma once
// What the tests that start or meet PelluxServer programs share: a foreign process's listening
// socket, the application's feedback endpoint recording every message it receives, a launched
// program's private folders and environment, the wait until a server answers, and its log.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DravelServer/Job/ExportParameters.h"
#include "DravelServer/Pool/HTTPOutOfProcProxy.h"
#include "DravelServer/Protocol/InvocationHandler.h"
#include "DravelServer/Protocol/OperationTargets.h"
#include "FreePorts.h"
#include "QuickTime/FourCharCode.h"
#include "RawConnection.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Exception.h"
#include "foundation/Value.h"

namespace server_test {

// The identifier of job `number`, as the application's store names its jobs.
inline const std::string kJobPrefix = "x-coredata://5C1D2E3F/CompressionJob/";

// A free port base, exported as PELLUX_PORT_BASE for this process; 0 (nothing exported) when none
// was found.
inline int exportFreePortBase() {
    const int base = freePortBase();
    if (base != 0) ::setenv("PELLUX_PORT_BASE", std::to_string(base).c_str(), 1);
    return base;
}

// An ordinary codec job: H.264 at 25 frames a second through the frame-by-frame compressor.
inline std::shared_ptr<ExportParameters> codecJob(const std::string& number, const std::string& source,
                                                  const std::string& destination, const std::string& temporaryFolder) {
    auto p = std::make_shared<ExportParameters>();
    p->setIdentifier(kJobPrefix + number);
    p->setSourceMovieFilename(source);
    p->setDestinationMovieFilename(destination);
    p->setTemporaryFileLocation(temporaryFolder);
    p->setFrameRate(25);
    VideoCompressionSettings video;
    video.codecType = fourCharCode("avc1");
    video.spatialQuality = 512;
    video.temporalQuality = 512;
    video.frameRate = 25;
    p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
    return p;
}

// A plain listening socket on a loopback port: a foreign process holding that port.
struct ForeignListener {
    explicit ForeignListener(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopbackAddress(port);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
    }
    ~ForeignListener() { ::close(fd); }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;
    int boundPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    int fd = -1;
    bool ok = false;
};

// The application's feedback endpoint: records every message (the invocation's arguments) in
// arrival order. Messages arrive on the listener's threads; `received` is guarded by `mutex`.
class RecordingEndpoint : public InvocationHandler {
public:
    explicit RecordingEndpoint(int port) : InvocationHandler(nullptr, applicationEndpointOperations()) {
        started = listener.startServer({{"port", port}, {"mode", "threadpool"}});
    }
    ~RecordingEndpoint() override { listener.stopServer(); }
    RecordingEndpoint(const RecordingEndpoint&) = delete;
    RecordingEndpoint& operator=(const RecordingEndpoint&) = delete;

    std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation) override {
        std::lock_guard lock(mutex);
        received.emplace_back(invocation.arguments());
        changed.notify_all();
        return std::nullopt;
    }

    static bool hasSelector(const platform::Value& message, const std::string& selector) {
        return message["kServerMethodSelector"] == platform::Value(selector);
    }
    // Waits up to `seconds` until `done` holds for the messages so far (read under the mutex).
    bool awaitUntil(const std::function<bool(const std::vector<platform::Value>&)>& done, double seconds) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(received); });
    }
    bool awaitMessages(std::size_t count, double seconds) {
        return awaitUntil([&](const auto& all) { return all.size() >= count; }, seconds);
    }
    // At least `count` messages of the selector.
    bool awaitCount(const std::string& selector, std::size_t count, double seconds) {
        return awaitUntil(
            [&](const auto& all) {
                return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& message) {
                           return hasSelector(message, selector);
                       })) >= count;
            },
            seconds);
    }
    // The first message of that selector, waiting up to `seconds` for it.
    std::optional<platform::Value> awaitSelector(const std::string& selector, double seconds) {
        std::optional<platform::Value> found;
        awaitUntil(
            [&](const auto& all) {
                const auto it = std::find_if(all.begin(), all.end(),
                                             [&](const auto& message) { return hasSelector(message, selector); });
                if (it != all.end()) found = *it;
                return found.has_value();
            },
            seconds);
        return found;
    }
    std::vector<platform::Value> messages() {
        std::lock_guard lock(mutex);
        return received;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::Value> received;  // guarded by mutex
    bool started = false;
    SimpleEHSServer listener{this};
};

// A fresh folder for this test under the system's temporary folder: `prefix`, the process and
// the test's name.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const auto folder =
        std::filesystem::temp_directory_path() /
        (prefix + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The environment of a program started by a test: its XDG folders inside `folder`, its ports
// from `base`.
inline std::map<std::string, std::string> serverEnvironment(const std::filesystem::path& folder, int base) {
    std::map<std::string, std::string> environment;
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        environment[name] = (folder / name).string();
    }
    environment["PELLUX_PORT_BASE"] = std::to_string(base);
    return environment;
}

// Asks "isAlive" up to `attempts` times, `pauseMicroseconds` apart while the server cannot be
// reached; YES once it answers.
inline bool awaitAlive(HTTPOutOfProcProxy& proxy, int attempts, useconds_t pauseMicroseconds) {
    bool alive = false;
    for (int i = 0; i < attempts && !alive; ++i) {
        try {
            alive = proxy.isAlive();
        } catch (const platform::Exception&) {
            ::usleep(pauseMicroseconds);
        }
    }
    return alive;
}

// The whole text of a file (a server's log); empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace server_test
