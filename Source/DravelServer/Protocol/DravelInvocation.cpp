/*
 * Carries a named call from its archived form to a result. A DravelInvocation holds the name and
 * arguments in a dictionary; dispatchTo checks the name, asks the target for a signature, builds
 * an Invocation from it, binds the listed arguments by type code and invokes. The Invocation then
 * holds the result, converted to the declared return type, for the typed readers. Archiving and
 * unarchiving share one class list, and failures along the way leave as named exceptions.
 */
#include "DravelServer/Protocol/DravelInvocation.h"

#include <algorithm>

#include "DravelServer/Job/ExportParameters.h"
#include "foundation/Exception.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/ArchivedException.h"

using platform::Exception;
using platform::Value;

std::string archivedClassName(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null:
            return "nil";
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
            return "NSNumber";
        case Value::Type::String:
            return "NSString";
        case Value::Type::Data:
            return "NSData";
        case Value::Type::Date:
            return "NSDate";
        case Value::Type::Array:
            return "NSArray";
        case Value::Type::Dictionary:
            return "NSDictionary";
        case Value::Type::URL:
            return "NSURL";
        case Value::Type::Object:
            // An object value may hold a null pointer, which is reported like a null value.
            return value.objectValue() ? value.objectValue()->className() : "nil";
    }
    return "nil";
}

// --- MethodSignature, OperationTable -----------------------------------------------------------

const std::string& MethodSignature::argumentTypeAtIndex(std::size_t index) const {
    // Parameters start at index 2. With two parameters numberOfArguments is 4, so 2 and 3 are
    // valid and 3 reads argumentTypes[1]; testing for less than 2 first also keeps the subtraction
    // below from wrapping around.
    if (index < 2 || index >= numberOfArguments()) {
        Exception::raise(platform::kRangeException, "Index %d out of bounds for a signature of %d arguments", index,
                         numberOfArguments());
    }
    return argumentTypes[index - 2];
}

void OperationTable::add(std::string name, MethodSignature signature, Body body) {
    // Adding a name again replaces its signature and body together.
    entries_[std::move(name)] = Entry{std::move(signature), std::move(body)};
}

std::optional<MethodSignature> OperationTable::methodSignatureForSelector(std::string_view name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second.signature;
}

// The number of arguments is not compared with the signature here; a body may index its parameters
// because Invocation passes exactly one value for each.
Value OperationTable::performSelector(std::string_view name, const std::vector<Value>& arguments) {
    const auto it = entries_.find(name);
    if (it == entries_.end()) Exception::raise(kNoMethod, "No method on server called %@", name);
    return it->second.body(arguments);
}

// --- Invocation ------------------------------------------------------------------------------

namespace {

// Codes other than "d", "c" and "i" start as null, which is the nil of an object parameter.
Value zeroFor(const std::string& type) {
    if (type == "d") return Value(0.0);
    if (type == "c" || type == "i") return Value(0);
    return Value();
}

}  // namespace

// One value is made for each type, so arguments_ and argumentTypes have equal length. The range
// check on the signature therefore also covers the access to arguments_ in setArgument and
// argumentAtIndex.
Invocation::Invocation(MethodSignature signature) : signature_(std::move(signature)) {
    for (const auto& type : signature_.argumentTypes) arguments_.push_back(zeroFor(type));
}

void Invocation::setArgument(Value value, std::size_t index) {
    signature_.argumentTypeAtIndex(index);  // range check
    arguments_[index - 2] = std::move(value);
}

const Value& Invocation::argumentAtIndex(std::size_t index) const {
    signature_.argumentTypeAtIndex(index);
    return arguments_[index - 2];
}

// Whatever the target answers is forced into the declared type, so the typed readers need to check
// only the signature, not the value.
void Invocation::invoke() {
    if (!target_) Exception::raise(platform::kInvalidArgumentException, "No target for %@", selector_);
    const Value result = target_->performSelector(selector_, arguments_);
    // Kept in the form the return type gives it, as the platform reads a return value.
    if (signature_.isIntReturnType()) {
        // Keeps the low 32 bits: a result of 4294967301 becomes 5.
        returnValue_ = Value(static_cast<std::int32_t>(result.integerValue()));
    } else if (signature_.isCharReturnType()) {
        // Keeps the low 8 bits as a signed value: 300 becomes 44 and 200 becomes -56.
        returnValue_ = Value(static_cast<int>(static_cast<signed char>(result.integerValue())));
    } else if (signature_.isReturnType("d")) {
        returnValue_ = Value(result.doubleValue());
    } else if (signature_.isVoidReturnType()) {
        // Anything a "v" operation answers is dropped, so the kept value is null.
        returnValue_ = Value();
    } else {
        returnValue_ = result;
    }
}

void Invocation::badReturnMade() const {
    Exception::raise(kCantHandleReturnType, "Don't know how to handle return type %s for method %@",
                     signature_.returnType, description());
}

int Invocation::intReturnValue() const {
    if (!signature_.isIntReturnType()) badReturnMade();
    return returnValue_.intValue();
}

signed char Invocation::charReturnValue() const {
    if (!signature_.isCharReturnType()) badReturnMade();
    return static_cast<signed char>(returnValue_.integerValue());
}

Value Invocation::objectReturnValue() const {
    if (!signature_.isObjectReturnType()) badReturnMade();
    return returnValue_;
}

std::string Invocation::description() const {
    std::string text = "<Invocation " + selector_ + " (" + signature_.returnType;
    for (const auto& type : signature_.argumentTypes) text += " " + type;
    text += ")>";
    return text;
}

// --- DravelInvocation ------------------------------------------------------------------------

DravelInvocation::DravelInvocation(std::string selectorName) {
    arguments_[kServerMethodSelector] = std::move(selectorName);
}

void DravelInvocation::setArgument(Value object, std::string_view key) {
    arguments_[std::string(key)] = std::move(object);
}

// A value under the key that is not a string counts as no selector, so a malformed request is
// refused by dispatchTo rather than failing while the name is read.
bool DravelInvocation::hasSelector() const {
    const auto it = arguments_.find(kServerMethodSelector);
    return it != arguments_.end() && it->second.isString();
}

// Without the hasSelector test an empty name would match an invocation that has no selector, since
// selectorName answers an empty string for it.
bool DravelInvocation::selectorHasName(std::string_view name) const {
    return hasSelector() && selectorName() == name;
}

std::string DravelInvocation::selectorName() const {
    const auto it = arguments_.find(kServerMethodSelector);
    return it != arguments_.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// Binds element i to index i + 2. A missing or shorter list is accepted and the remaining
// parameters keep their zero values. A list of two for a single parameter fails at i = 1: index 3
// is not below the 3 arguments counted. Elements before a failing one are already set by then, but
// dispatchTo has not invoked anything.
void DravelInvocation::addArguments(Invocation& invocation) const {
    const auto it = arguments_.find(kServerMethodArguments);
    if (it == arguments_.end() || it->second.isNull()) return;
    if (!it->second.isArray()) {
        Exception::raise(platform::kInvalidArgumentException, "The arguments are a %@, not a list",
                         archivedClassName(it->second));
    }
    const auto& list = it->second.arrayValue();
    const auto& signature = invocation.methodSignature();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::size_t index = i + 2;
        // A list longer than the parameters fails here with the range error.
        const std::string& type = signature.argumentTypeAtIndex(index);
        const Value& element = list[i];
        // Objects pass through unchecked, null included; the operation itself must deal with an
        // unexpected class.
        if (type == "@") {
            invocation.setArgument(element, index);
        } else if (type == "d") {
            if (!element.isNumber()) {
                Exception::raise(kDoubleError, "Cant convert a %@ to a double. Incorrect arg", element);
            }
            invocation.setArgument(Value(element.doubleValue()), index);
        } else if (type == "c") {
            if (!element.isNumber())
                Exception::raise(kCharError, "Cant convert a %@ to a char. Incorrect arg", element);
            // Narrowed while binding, so the operation sees a value from -128 to 127.
            invocation.setArgument(Value(static_cast<int>(static_cast<signed char>(element.integerValue()))), index);
        } else {
            // Reached by every code other than "@", "d" and "c", including "i": such a parameter
            // can keep its zero but cannot be given a value from the list.
            Exception::raise(kCantAddArgument, "Hey, you'd better write some code to convert arg %d (%@) to a %s",
                             static_cast<int>(index), archivedClassName(element), type);
        }
    }
}

// The checks run from the request outwards: selector present, name allowed, name known to the
// target, arguments bindable. The operation runs only after all of them pass, and an exception it
// raises goes on to the caller.
Invocation DravelInvocation::dispatchTo(InvocationTarget& target,
                                        std::span<const std::string> allowedOperations) const {
    if (!hasSelector()) {
        Exception::raise(kCantDispatchMethod,
                         "Unable to invoke using %@, there is not information in order to know what to do",
                         description());
    }
    const std::string name = selectorName();
    // Tested before the target is asked, so an operation the target implements but the list omits
    // raises NoSelector, while a listed one it lacks raises NoMethod.
    if (std::find(allowedOperations.begin(), allowedOperations.end(), name) == allowedOperations.end()) {
        Exception::raise(kNoSelector, "No selector on server called %@", name);
    }
    auto signature = target.methodSignatureForSelector(name);
    if (!signature) Exception::raise(kNoMethod, "No method on server called %@", name);
    logMessage(kLoggingMessaging, "Received %@", description());
    Invocation invocation(std::move(*signature));
    invocation.setSelector(name);
    // The returned Invocation still holds this plain pointer, so the target must outlive any
    // further invoke on it.
    invocation.setTarget(&target);
    addArguments(invocation);
    logMessage(kLoggingMessaging, "Invoking %@", invocation.description());
    invocation.invoke();
    return invocation;
}

std::string DravelInvocation::description() const {
    const Value dictionary(arguments_);
    if (hasSelector()) return platform::format("%@ with %@", selectorName(), dictionary);
    return platform::format("%@", dictionary);
}

void DravelInvocation::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(Value(arguments_), "arguments");
}

// A null dictionary gives an invocation without arguments, which decodes but is later refused by
// dispatchTo for want of a selector. Any other kind of value is an error already here.
std::shared_ptr<DravelInvocation> DravelInvocation::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto invocation = std::make_shared<DravelInvocation>();
    const Value arguments = coder.decodeObject("arguments");
    if (arguments.isDictionary()) {
        invocation->arguments_ = arguments.dictionaryValue();
    } else if (!arguments.isNull()) {
        Exception::raise(platform::kInvalidUnarchiveOperationException, "The invocation's arguments are a %@",
                         archivedClassName(arguments));
    }
    return invocation;
}

// The pointer made below has no owner and hence no reference count: letting go of it does not
// delete this object, and a copy kept after the call would not keep it alive.
Value::Data DravelInvocation::archived() const {
    // Borrowed for the call: the archiver only reads the object.
    const std::shared_ptr<const DravelInvocation> borrowed(std::shared_ptr<const DravelInvocation>{}, this);
    return platform::KeyedArchiver::archivedDataWithRootObject(
        Value(std::const_pointer_cast<DravelInvocation>(borrowed)));
}

// Decoding is limited to the listed classes, but a listed class other than DravelInvocation can
// still be the root, so the root's type is checked separately.
std::shared_ptr<DravelInvocation> DravelInvocation::fromArchive(std::span<const std::uint8_t> bytes) {
    const Value root = platform::KeyedUnarchiver::unarchiveRootObject(bytes, archiveClassAllowList());
    auto invocation = root.objectAs<DravelInvocation>();
    if (!invocation) {
        Exception::raise(platform::kInvalidUnarchiveOperationException, "The request holds a %@, not an invocation",
                         archivedClassName(root));
    }
    return invocation;
}

const std::vector<std::string>& DravelInvocation::archiveClassAllowList() {
    // Built once, on first use; C++ makes that initialisation safe when several threads arrive
    // together. Requests and replies are both read with this list, so a class added to it is
    // accepted in both directions.
    static const std::vector<std::string> classes = [] {
        std::vector<std::string> names = {kClassName, platform::ArchivedException::kClassName,
                                          platform::ArchivedColor::kClassName};
        for (const auto& name : ExportParameters::archiveClassAllowList()) names.push_back(name);
        return names;
    }();
    return classes;
}

// Hands back the value unchanged when it is a number, so a caller can wrap it round a reply; a
// null from an empty reply raises UnexpectedResponse.
Value DravelInvocation::responseAsNumber(const Value& response) {
    if (!response.isNumber()) dieWithResponseError(platform::format("Expected numeric response, got %@", response));
    return response;
}

Value DravelInvocation::responseAsArray(const Value& response) {
    if (!response.isArray()) dieWithResponseError(platform::format("Expected NSArray response, got %@", response));
    return response;
}

void DravelInvocation::dieWithResponseError(const std::string& text) {
    // Thrown directly rather than through raise because the text is already formatted: a percent
    // sign from the reply would otherwise be read as part of a format.
    throw Exception(kUnexpectedResponse, text);
}

void registerProtocolArchivableClasses() {
    platform::registerFoundationArchivableClasses();
    registerEngineArchivableClasses();
    // The name registered is the one className answers, which ties an archived invocation to its
    // decoder; both come from kClassName and must stay the same.
    platform::registerArchivableClass(DravelInvocation::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<platform::Archivable>(DravelInvocation::initWithCoder(coder));
    });
}
