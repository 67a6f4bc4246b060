// A second process for the logging-switch test: registers the handler, says "ready", then waits
// on its main run loop until a notice switches the queue channel on (or 10 s pass) and prints
// its switches.
#include <cstdio>

#include "DravelServer/Queue/LoggingChangeHandler.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"

int main() {
    platform::markMainThread();
    LoggingChangeHandler::registerNewHandler();
    std::printf("ready\n");
    std::fflush(stdout);
    auto& loop = platform::RunLoop::main();
    loop.runUntil([] { return isGlobalLoggingEnabed() && canLogTo(kLoggingQueueing); }, loop.now() + 10);
    std::printf("global=%d video=%d messaging=%d debug=%d queue=%d\n", isGlobalLoggingEnabed(), canLogTo(kLoggingVideo),
                canLogTo(kLoggingMessaging), canLogTo(kLoggingDebug), canLogTo(kLoggingQueueing));
    return 0;
}
