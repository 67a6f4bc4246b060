#pragma once
// The receiving half of the protocol: a request body is read as an archived `DravelInvocation`,
// performed on a target and answered with the archived return value, or with the archived
// exception when the operation failed. `SimpleEHSServer` is the HTTP listener that hands each
// body to an `invoke` implementation.
//
// Threads: `invoke` runs on the listener's one request thread; the target must be safe to call
// there while its owner's thread runs. The delegate and target are borrowed: their owners keep
// them alive until the listener has stopped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DravelServer/Protocol/DravelInvocation.h"
#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"
#include "net/HttpListener.h"

class SimpleServerInvoke {
public:
    virtual ~SimpleServerInvoke() = default;
    // The reply body, or none for an empty body. Raises for a body that is not an invocation.
    virtual std::optional<platform::Value::Data> invoke(std::span<const std::uint8_t> body) = 0;
};

class InvocationHandler : public SimpleServerInvoke, public Loggable<InvocationHandler> {
public:
    static constexpr const char* kClassName = "InvocationHandler";

    // `delegate` (may be null) performs the operations named in `allowedOperations`.
    InvocationHandler(InvocationTarget* delegate, std::vector<std::string> allowedOperations);

    std::optional<platform::Value::Data> invoke(std::span<const std::uint8_t> body) override;

    // Here: `dispatchTo` the delegate; none when there is no delegate. Subclasses replace it.
    virtual std::optional<Invocation> performInvocationDispatch(const DravelInvocation& invocation);
    // By return type: "v" none, "i" a number, "@" the object, "c" a number; others none.
    std::optional<platform::Value::Data> encodeInvocationResponse(const Invocation& invocation);
    platform::Value::Data encodeData(const platform::Value& object);

    virtual std::string className() const { return kClassName; }

protected:
    InvocationTarget* delegate() const { return delegate_; }
    const std::vector<std::string>& allowedOperations() const { return allowedOperations_; }

private:
    InvocationTarget* const delegate_;                  // set once; not owned
    const std::vector<std::string> allowedOperations_;  // set once
};

class SimpleEHSServer : public platform::net::HttpListener {
public:
    explicit SimpleEHSServer(SimpleServerInvoke* delegate) : delegate_(delegate) {}
    ~SimpleEHSServer() override { stop(); }

    // "port" (number or decimal text), "mode" = "threadpool"; see HttpListener.
    bool startServer(const platform::Value::Dictionary& parameters) { return start(parameters); }
    void stopServer() { stop(); }

protected:
    // 200 with the delegate's reply; 500 with no body when `invoke` raised (one system-log line).
    int handleRequest(const platform::net::HttpRequest& request, platform::net::HttpResponse& response) override;

private:
    SimpleServerInvoke* const delegate_;  // set once; not owned
};
