#include "foundation/SystemVersion.h"

#include <mutex>

namespace platform::systemVersion {

namespace {

constexpr const char* kDefaultProductVersion = "10.6.8";
constexpr std::uint32_t kDefaultQuickTimeVersion = 0x07668000;

// Guarded by `answersMutex`.
struct Answers {
    std::optional<std::string> productVersion = kDefaultProductVersion;
    std::optional<std::uint32_t> quickTimeVersion = kDefaultQuickTimeVersion;
};

std::mutex answersMutex;

Answers& answers() {
    static Answers instance;
    return instance;
}

}  // namespace

std::optional<std::string> productVersion() {
    std::lock_guard lock(answersMutex);
    return answers().productVersion;
}

std::optional<std::uint32_t> quickTimeVersion() {
    std::lock_guard lock(answersMutex);
    return answers().quickTimeVersion;
}

void setProductVersion(std::optional<std::string> version) {
    std::lock_guard lock(answersMutex);
    answers().productVersion = std::move(version);
}

void setQuickTimeVersion(std::optional<std::uint32_t> packed) {
    std::lock_guard lock(answersMutex);
    answers().quickTimeVersion = packed;
}

void restoreDefaults() {
    std::lock_guard lock(answersMutex);
    answers() = Answers{};
}

}  // namespace platform::systemVersion
