#pragma once
// The platform's error object: a domain, an integer code and user information, with the texts a
// handler shows for it. OSStatus codes (Mac OS and QuickTime status values) and POSIX errno
// values are the two domains the system builds errors in.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

namespace platform {

inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

// User-information keys read by the texts below.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";

class Error {
public:
    Error(std::string domain, std::int64_t code, Value::Dictionary userInfo = {});

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const Value::Dictionary& userInfo() const { return userInfo_; }

    // "NSLocalizedDescription" from the user information when it holds a string; otherwise
    // "The operation couldn’t be completed. " followed by the errno text (POSIX), or by
    // "(OSStatus error <code>.)" (OSStatus), or by "(<domain> error <code>.)".
    std::string localizedDescription() const;
    // The user information's strings under those keys, or none.
    std::optional<std::string> localizedFailureReason() const;
    std::optional<std::string> localizedRecoverySuggestion() const;

    // Error Domain=<domain> Code=<code> "<localized description>"
    std::string description() const;

    bool operator==(const Error&) const = default;

private:
    std::string domain_;
    std::int64_t code_ = 0;
    Value::Dictionary userInfo_;
};

// The system's short name of a Mac OS or QuickTime status code ("paramErr" for -50) and its
// comment ("error in user parameter list"); empty for codes the table does not know.
std::string statusErrorString(std::int32_t status);
std::string statusCommentString(std::int32_t status);

}  // namespace platform
