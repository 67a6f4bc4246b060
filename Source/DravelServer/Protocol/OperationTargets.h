#pragma once
// The operations each endpoint performs, with their type codes, and the targets that perform them
// on a `ServerOperations` (a server's endpoint) or a `ClientOperations` (the application's
// endpoint, per job). An argument of the wrong kind raises NSInvalidArgumentException, which
// travels back to the caller like any other failure of the operation.
//
// Threads: a target is used by the endpoint's request thread; it borrows the object it wraps.

#include <memory>
#include <string>
#include <vector>

#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "DravelServer/Protocol/ServerOperations.h"

// "isAlive", "queue:", "abort:", "currentlyQueued", "processID", "setFeedbackURL:",
// "clientIsGoingAway", "clientHasReturned".
const std::vector<std::string>& serverEndpointOperations();
// "progressUpdate:eta:", "feedback:detail:success:", "serverIsStopping", "serverIsTerminating".
const std::vector<std::string>& applicationEndpointOperations();

std::unique_ptr<OperationTable> makeServerOperationsTarget(ServerOperations& server);
// "serverIsTerminating" is not a job's operation: the application's endpoint handles it first.
std::unique_ptr<OperationTable> makeClientOperationsTarget(ClientOperations& client);
