#pragma once
// Runs one server: the `DravelServer`, its invocation endpoint on the port from the command line
// and the main run loop in 0.25 s slices while the server runs; at the end, the listener stops and
// "serverIsTerminating" goes to the application's feedback endpoint.
//
// Threads: the main thread only (the endpoint's request thread and job threads belong to the
// objects it makes).

#include <string>

#include "DravelServer/Queue/DravelServer.h"
#include "KVDCommonTiger/Logging.h"

// The port from the command line (0 until set).
extern int ourPortNumber;

// Exit statuses of the program.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitWrongArguments = -1;  // seen by the parent as 255
inline constexpr int kExitPortUnavailable = 1;

// Runs each job through the copying compressor wrapper: convert, then move, copy or flatten.
ServerJobRunnerFactory copyingJobRunnerFactory();

// The port as given on the command line: decimal, 1 to 65535; none otherwise.
std::optional<int> parsePortText(const std::string& text);

class ServerStarter : public Loggable<ServerStarter> {
public:
    static constexpr const char* kClassName = "ServerStarter";
    static constexpr double kRunLoopSliceSeconds = 0.25;
    // How long a stopped job may take to end after the termination signal (in loop slices).
    static constexpr int kTerminationSlices = 120;

    // Whether the termination signal (SIGTERM) has arrived.
    static bool terminationWasRequested();

    ServerStarter(std::string portName, ServerJobRunnerFactory makeRunner, double idleSeconds);

    // Runs the server until it stops; answers the exit status. A port that cannot be bound is
    // reported on standard error and ends at once (kExitPortUnavailable), with no notice for a
    // port never held. A platform exception is logged as "Pop %@" and ends normally. Before
    // serving, the temporary files of servers that died are removed; the termination signal
    // stops the running job and ends the program without a notice.
    int startServer();

private:
    const std::string portName_;
    const ServerJobRunnerFactory makeRunner_;
    const double idleSeconds_;
};
