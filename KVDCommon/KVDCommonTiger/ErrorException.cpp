#include "KVDCommonTiger/ErrorException.h"

ErrorException::ErrorException(std::string name, std::string reason, platform::Error error,
                               platform::Value::Dictionary userInfo)
    : platform::Exception(std::move(name), std::move(reason), std::move(userInfo)), error_(std::move(error)) {}

ErrorException ErrorException::exceptionWithName(std::string name, platform::Error error, std::string_view formatText,
                                                 std::span<const platform::FormatArg> args) {
    return ErrorException(std::move(name), platform::formatArgs(formatText, args), std::move(error));
}

std::string ErrorException::description() const {
    return platform::format("%@: %@", reason(), error_.localizedDescription());
}

std::string ErrorException::longDescription() const {
    std::string text = platform::format("%@ - %@", reason(), error_.localizedDescription());
    if (auto failure = error_.localizedFailureReason()) text += platform::format("\n%@", *failure);
    if (auto suggestion = error_.localizedRecoverySuggestion()) text += platform::format("\n%@", *suggestion);
    if (error_.domain() == platform::kOSStatusErrorDomain) {
        const auto status = static_cast<OSStatus>(error_.code());
        const std::string name = platform::statusErrorString(status);
        if (!name.empty()) text += platform::format("\n[%s] %s", name, platform::statusCommentString(status));
    }
    return text;
}
