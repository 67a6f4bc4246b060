#pragma once
// The one exception family of the system: a short name, a formatted reason and optional user
// information. Every failure is one of these; each job, request and user action catches at its top.

#include <exception>
#include <string>

#include "foundation/Format.h"
#include "foundation/Value.h"

namespace platform {

class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason, Value::Dictionary userInfo = {});
    ~Exception() override;

    template <class... Args>
    [[noreturn]] static void raise(std::string name, std::string_view formatText, const Args&... args) {
        throw Exception(std::move(name), format(formatText, args...));
    }

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Value::Dictionary& userInfo() const { return userInfo_; }
    const char* what() const noexcept override { return reason_.c_str(); }

    // The platform's texts: `description` is the reason; subclasses add detail.
    virtual std::string description() const { return reason_; }
    virtual std::string longDescription() const { return description(); }
    // Writes "<program>: <description>\n" to standard error.
    void output() const;

private:
    std::string name_;
    std::string reason_;
    Value::Dictionary userInfo_;
};

// Exception names of the platform layer.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kFileHandleOperationException = "NSFileHandleOperationException";

// The program name used by `output()`; set once by main (defaults to /proc/self/comm).
void setProgramName(std::string name);
const std::string& programName();

}  // namespace platform
