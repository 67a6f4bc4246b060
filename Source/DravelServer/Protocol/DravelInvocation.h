#pragma once
// One remote call between the application and a server, in either direction: the operation name,
// its positional arguments and a few routing values, archived ("DravelInvocation" with the one
// key "arguments") as the body of an HTTP POST. The receiver binds the arguments to the
// operation's parameters by type code and performs it on a target (`dispatchTo`).
//
// Type codes, compared as whole strings: "@" object, "d" double, "c" char or BOOL, "i" int,
// "v" nothing. A target describes each operation it implements by a `MethodSignature`.
//
// Threads: an invocation is built and read by one thread at a time; `dispatchTo` performs the
// operation synchronously on the calling thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

// Keys of the arguments dictionary; each value equals its name.
inline constexpr const char* kServerMethodSelector = "kServerMethodSelector";
inline constexpr const char* kServerMethodArguments = "kServerMethodArguments";
inline constexpr const char* kCompressionJobIdentifier = "kCompressionJobIdentifier";
inline constexpr const char* kServerPortNumber = "kServerPortNumber";

// Exception names raised while binding, dispatching and reading replies.
inline constexpr const char* kCantHandleReturnType = "CantHandleReturnType";
inline constexpr const char* kDoubleError = "DoubleError";
inline constexpr const char* kCharError = "CharError";
inline constexpr const char* kCantAddArgument = "CantAddArgument";
inline constexpr const char* kCantDispatchMethod = "CantDispatchMethod";
inline constexpr const char* kNoSelector = "NoSelector";
inline constexpr const char* kNoMethod = "NoMethod";
inline constexpr const char* kUnexpectedResponse = "UnexpectedResponse";

// The platform's class name for a value as the protocol's texts show it ("NSString", "NSNumber", ...).
std::string archivedClassName(const platform::Value& value);

struct MethodSignature {
    std::string returnType;                  // "v", "i", "c", "d" or "@"
    std::vector<std::string> argumentTypes;  // of the parameters after the receiver and the name

    // Counting the receiver (index 0) and the operation name (index 1).
    std::size_t numberOfArguments() const { return argumentTypes.size() + 2; }
    // Raises NSRangeException for an index below 2 or past the last parameter.
    const std::string& argumentTypeAtIndex(std::size_t index) const;

    bool isReturnType(std::string_view code) const { return returnType == code; }
    bool isVoidReturnType() const { return isReturnType("v"); }
    bool isCharReturnType() const { return isReturnType("c"); }
    bool isObjectReturnType() const { return isReturnType("@"); }
    bool isIntReturnType() const { return isReturnType("i"); }
};

// An object operations can be performed on by name.
// Threads: `performSelector` runs on the thread that received the invocation (an endpoint's request
// thread); the target takes the call there, safely against its owner thread.
class InvocationTarget {
public:
    virtual ~InvocationTarget() = default;
    // None when the target has no such operation.
    virtual std::optional<MethodSignature> methodSignatureForSelector(std::string_view name) const = 0;
    // `arguments` holds one bound value per parameter, first parameter first. Answers the return
    // value (ignored for "v").
    virtual platform::Value performSelector(std::string_view name, const std::vector<platform::Value>& arguments) = 0;
};

// A target made of a table of operations with their signatures (the registry of operations).
class OperationTable : public InvocationTarget {
public:
    using Body = std::function<platform::Value(const std::vector<platform::Value>& arguments)>;
    void add(std::string name, MethodSignature signature, Body body);

    std::optional<MethodSignature> methodSignatureForSelector(std::string_view name) const override;
    platform::Value performSelector(std::string_view name, const std::vector<platform::Value>& arguments) override;

private:
    struct Entry {
        MethodSignature signature;
        Body body;
    };
    std::map<std::string, Entry, std::less<>> entries_;  // filled before use, then read only
};

// The call being built and performed: our stand-in for the platform invocation.
class Invocation {
public:
    explicit Invocation(MethodSignature signature);

    const MethodSignature& methodSignature() const { return signature_; }
    void setSelector(std::string name) { selector_ = std::move(name); }
    const std::string& selector() const { return selector_; }
    void setTarget(InvocationTarget* target) { target_ = target; }  // not owned

    // Index 2 is the first parameter; every parameter starts at its type's zero (nil, 0, NO).
    // Raises NSRangeException for an index outside the parameters.
    void setArgument(platform::Value value, std::size_t index);
    const platform::Value& argumentAtIndex(std::size_t index) const;

    // Performs the operation on the target and keeps the return value in the return type's form.
    void invoke();
    const platform::Value& returnValue() const { return returnValue_; }

    // Each checks the return type first; another type raises CantHandleReturnType.
    int intReturnValue() const;
    signed char charReturnValue() const;
    platform::Value objectReturnValue() const;

    std::string description() const;

private:
    [[noreturn]] void badReturnMade() const;

    MethodSignature signature_;
    std::string selector_;
    InvocationTarget* target_ = nullptr;
    std::vector<platform::Value> arguments_;  // one per parameter
    platform::Value returnValue_;
};

class DravelInvocation : public platform::Archivable, public Loggable<DravelInvocation> {
public:
    static constexpr const char* kClassName = "DravelInvocation";

    DravelInvocation() = default;
    // `initWithSelector:`: only "kServerMethodSelector" = the name.
    explicit DravelInvocation(std::string selectorName);

    void setArgument(platform::Value object, std::string_view key);
    const platform::Value::Dictionary& arguments() const { return arguments_; }
    bool hasSelector() const;
    bool selectorHasName(std::string_view name) const;
    // The operation name; empty when there is none.
    std::string selectorName() const;

    // Binds "kServerMethodArguments" to the parameters of `invocation` by type code.
    void addArguments(Invocation& invocation) const;
    // Checks the name against `allowedOperations`, binds and performs on `target` (this thread).
    Invocation dispatchTo(InvocationTarget& target, std::span<const std::string> allowedOperations) const;

    std::string className() const override { return kClassName; }
    std::string description() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<DravelInvocation> initWithCoder(platform::KeyedUnarchiver& coder);

    // The archive bytes of this invocation as the root object.
    platform::Value::Data archived() const;
    // Reads an archived invocation (outside input) with the protocol's allow-list; another root
    // class raises NSInvalidUnarchiveOperationException.
    static std::shared_ptr<DravelInvocation> fromArchive(std::span<const std::uint8_t> bytes);
    // The classes a request or reply may carry: the invocation, exceptions, and everything
    // export parameters hold.
    static const std::vector<std::string>& archiveClassAllowList();

    // Reply readers: the object when of the expected kind, else UnexpectedResponse.
    static platform::Value responseAsNumber(const platform::Value& response);
    static platform::Value responseAsArray(const platform::Value& response);
    [[noreturn]] static void dieWithResponseError(const std::string& text);

private:
    platform::Value::Dictionary arguments_;
};

// Registers "DravelInvocation" together with the foundation's and the engine's archivable
// classes; every program using the protocol calls it once at start.
void registerProtocolArchivableClasses();
