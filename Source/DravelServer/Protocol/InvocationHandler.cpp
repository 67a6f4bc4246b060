/*
 * Turns a request body into a call on the delegate and the outcome into reply bytes. The listener
 * hands the body to `invoke`, which unarchives it, dispatches it against the allowed operations
 * and encodes the return value by its type code. A platform exception raised by the operation is
 * archived as the reply, so the caller receives it as data with status 200. Failures outside that
 * catch travel up to the listener and become a bodiless 500.
 */
#include "DravelServer/Protocol/InvocationHandler.h"

#include "foundation/Exception.h"
#include "foundation/archiving/ArchivedException.h"

using platform::Value;

InvocationHandler::InvocationHandler(InvocationTarget* delegate, std::vector<std::string> allowedOperations)
    : delegate_(delegate), allowedOperations_(std::move(allowedOperations)) {}

std::optional<Value::Data> InvocationHandler::invoke(std::span<const std::uint8_t> body) {
    // Outside the catch below: a body that is not an invocation is the listener's 500.
    const auto invocation = DravelInvocation::fromArchive(body);
    // An archive that names no selector asks for nothing: no reply is made and the listener still
    // answers 200.
    if (!invocation->hasSelector()) return std::nullopt;
    logMessage(kLoggingMessaging, "Performing %@", invocation->description());
    try {
        const auto performed = performInvocationDispatch(*invocation);
        if (!performed) return std::nullopt;
        // Encoding stays inside the try, so a platform exception raised while archiving the result
        // is also sent back as the reply.
        return encodeInvocationResponse(*performed);
    } catch (const platform::Exception& e) {
        return encodeData(Value(platform::ArchivedException::fromException(e)));
    }
}

std::optional<Invocation> InvocationHandler::performInvocationDispatch(const DravelInvocation& invocation) {
    if (!delegate_) return std::nullopt;
    return invocation.dispatchTo(*delegate_, allowedOperations_);
}

std::optional<Value::Data> InvocationHandler::encodeInvocationResponse(const Invocation& invocation) {
    const auto& signature = invocation.methodSignature();
    if (signature.isVoidReturnType()) return std::nullopt;
    if (signature.isIntReturnType()) return encodeData(Value(invocation.intReturnValue()));
    if (signature.isObjectReturnType()) return encodeData(invocation.objectReturnValue());
    // Widened to int so that the reply carries a number: a char of value 1 is archived as 1.
    if (signature.isCharReturnType()) return encodeData(Value(static_cast<int>(invocation.charReturnValue())));
    logMessage(kLoggingMessaging, "*** Don't know how to handle return type %s for %@, returning nil instead",
               signature.returnType, invocation.description());
    return std::nullopt;
}

Value::Data InvocationHandler::encodeData(const Value& object) {
    logMessage(kLoggingMessaging, "Encoding %@ (%@) as the return value", object, archivedClassName(object));
    return platform::KeyedArchiver::archivedDataWithRootObject(object);
}

int SimpleEHSServer::handleRequest(const platform::net::HttpRequest& request, platform::net::HttpResponse& response) {
    try {
        auto reply = delegate_->invoke(request.body);
        // Without a reply the response body is left as it was, and the status is still 200.
        if (reply) response.body = std::move(*reply);
        return 200;
    } catch (const platform::Exception& e) {
        systemLog("[SimpleEHSServer] - Error handling request. %@", e.description());
    } catch (const std::exception& e) {
        // Not ours (std::bad_alloc, ...): answered the same way, never ending the process.
        systemLog("[SimpleEHSServer] - Error handling request. %@", e.what());
    }
    response.body.clear();
    return 500;
}
