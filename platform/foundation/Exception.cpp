#include "foundation/Exception.h"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace platform {

namespace {
std::mutex programNameMutex;
std::string& programNameStorage() {
    static std::string name;
    return name;
}
}  // namespace

Exception::Exception(std::string name, std::string reason, Value::Dictionary userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

Exception::~Exception() = default;

void Exception::output() const {
    std::fprintf(stderr, "%s: %s\n", programName().c_str(), description().c_str());
    std::fflush(stderr);
}

void setProgramName(std::string name) {
    std::lock_guard lock(programNameMutex);
    programNameStorage() = std::move(name);
}

const std::string& programName() {
    std::lock_guard lock(programNameMutex);
    auto& name = programNameStorage();
    if (name.empty()) {
        std::ifstream comm("/proc/self/comm");
        std::getline(comm, name);
        if (name.empty()) name = "Pellux";
    }
    return name;
}

}  // namespace platform
