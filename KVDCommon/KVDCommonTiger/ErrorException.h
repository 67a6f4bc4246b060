#pragma once
// A platform exception that also carries the platform error of the call that failed (an
// OSStatus, an errno value or a given error), so a handler can show the system's own texts.
// Everywhere else it is caught as an ordinary platform::Exception by its name and reason.

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"

using OSStatus = std::int32_t;

// Exception names of the framework; each value equals its name.
inline constexpr const char* QTAtomException = "QTAtomException";
inline constexpr const char* QTAtomSettingsException = "QTAtomSettingsException";
inline constexpr const char* QTComponentOpenException = "QTComponentOpenException";
inline constexpr const char* QTComponentCloseException = "QTComponentCloseException";
inline constexpr const char* QTComponentInfoException = "QTComponentInfoException";
inline constexpr const char* NSNumberFromDataException = "NSNumberFromDataException";

class ErrorException : public platform::Exception {
public:
    // initWithName:reason:error:userInfo:
    ErrorException(std::string name, std::string reason, platform::Error error,
                   platform::Value::Dictionary userInfo = {});

    // The reason is `formatText` applied to `args`; no user information.
    static ErrorException exceptionWithName(std::string name, platform::Error error, std::string_view formatText,
                                            std::span<const platform::FormatArg> args);

    // An error of the OSStatus domain with the status as its code.
    template <class... Args>
    [[noreturn]] static void raise(std::string_view name, OSStatus status, std::string_view formatText,
                                   const Args&... args) {
        raise(name, platform::Error(platform::kOSStatusErrorDomain, status), formatText, args...);
    }

    // An error of the POSIX domain with the calling thread's errno, read before anything else runs.
    template <class... Args>
    [[noreturn]] static void raiseErrno(std::string_view name, std::string_view formatText, const Args&... args) {
        const int code = errno;
        raise(name, platform::Error(platform::kPOSIXErrorDomain, code), formatText, args...);
    }

    template <class... Args>
    [[noreturn]] static void raise(std::string_view name, const platform::Error& error, std::string_view formatText,
                                   const Args&... args) {
        throw ErrorException(std::string(name), platform::format(formatText, args...), error);
    }

    const platform::Error& error() const { return error_; }

    // "<reason>: <error's localized description>"
    std::string description() const override;
    // "<reason> - <localized description>", then on lines of their own the failure reason and
    // the recovery suggestion when the error has them and, for an OSStatus, "[<name>] <comment>"
    // when the status is a known one.
    std::string longDescription() const override;

private:
    platform::Error error_;
};
