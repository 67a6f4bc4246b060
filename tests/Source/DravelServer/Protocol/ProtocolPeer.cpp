// The second process of the invocation tests: serves the server operations on a free port,
// announces the port to the test's feedback endpoint (argument 1) with "serverIsTerminating" and
// exits when told "clientIsGoingAway" (or after 20 s without it).

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "../../../support/ProtocolTestSupport.h"
#include "DravelServer/Queue/DravelFeedback.h"
#include "foundation/runloop/Clock.h"

namespace {

class PeerServer : public protocol_test::RecordingServer {
public:
    void clientIsGoingAway() override {
        std::lock_guard lock(mutex);
        told = true;
        changed.notify_all();
    }
    int processID() override { return static_cast<int>(::getpid()); }
    std::mutex mutex;
    std::condition_variable changed;
    bool told = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    registerProtocolArchivableClasses();
    PeerServer server;
    const auto target = makeServerOperationsTarget(server);
    InvocationHandler handler(target.get(), serverEndpointOperations());
    SimpleEHSServer listener(&handler);
    if (!listener.startServer({{"port", 0}, {"mode", "threadpool"}})) return 3;
    DravelFeedback notice("global");
    notice.setClientURL(protocol_test::localURL(std::atoi(argv[1])));
    notice.serverIsTerminating(listener.port());
    std::unique_lock lock(server.mutex);
    const bool told =
        platform::waitFor(*platform::Clock::system(), lock, server.changed, 20, [&] { return server.told; });
    lock.unlock();
    listener.stopServer();
    return told ? 0 : 4;
}
