// PelluxServer: converts jobs for the application on the loopback port given as its one argument,
// and ends itself after a while without work.

#include <signal.h>

#include <cstdlib>

#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Queue/LoggingChangeHandler.h"
#include "ServerStarter.h"
#ifdef PELLUX_SERVER_TEST_HOOKS
#include "TestHooks.h"
#endif
#include "foundation/Exception.h"
#include "foundation/runloop/MainThread.h"
#include "system/CrashHandler.h"

int main(int argc, char** argv) {
    platform::setProgramName("PelluxServer");
    if (argc != 2) {
        systemLog("Not enough parameters - expected server and port name");
        return kExitWrongArguments;
    }
    const std::string portName = argv[1];
    const auto port = parsePortText(portName);
    if (!port) {
        systemLog("Unable to listen on port %@ - not a port number", portName);
        return kExitPortUnavailable;
    }
    ourPortNumber = *port;

    try {
        platform::system::installCrashHandler("PelluxServer");
    } catch (const platform::Exception& e) {
        systemLog("*** No crash handler: %@", e.description());
    }
    double idleSeconds = JobQueue::kIdleIntervalSeconds;
#ifdef PELLUX_SERVER_TEST_HOOKS
    const TestHooks hooks = TestHooks::fromEnvironment();
    if (hooks.crashSignal) ::raise(hooks.crashSignal);
    if (hooks.idleSeconds) idleSeconds = *hooks.idleSeconds;
#endif

    // A peer closing its connection must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    platform::markMainThread();
    registerProtocolArchivableClasses();
    LoggingChangeHandler::registerNewHandler();

    systemLog("Main run loop being entered ... ");
    ServerStarter starter(portName, copyingJobRunnerFactory(), idleSeconds);
    return starter.startServer();
}
