#include "system/KeepAwake.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform::system {

namespace {

// The process's one inhibition, shared by every KeepAwake.
struct Inhibition {
    std::mutex mutex;  // guards the fields
    int members = 0;   // handles joined
    int fd = -1;       // the inhibitor: closing it releases the inhibition
    bool failed = false;
};

Inhibition& inhibition() {
    static Inhibition shared;
    return shared;
}

// Asks logind for an idle inhibitor; -1 after one line on standard error when refused.
int takeInhibitor(const std::string& why) {
    sd_bus* bus = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_open_system(&bus);
    if (result >= 0)
        result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle",
                                    "Pellux", why.c_str(), "block");
    int inhibitor = -1;
    if (result >= 0) result = sd_bus_message_read(reply, "h", &inhibitor);
    int fd = -1;
    if (result >= 0) {
        // The message owns its descriptor; ours must outlive it.
        fd = ::fcntl(inhibitor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) result = -errno;
    }
    if (result < 0)
        std::fprintf(stderr, "Cannot keep the machine awake (no logind inhibitor): %s\n",
                     error.message ? error.message : std::strerror(-result));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return fd;
}

}  // namespace

KeepAwake::KeepAwake(std::string why) : why_(std::move(why)) {}

KeepAwake::~KeepAwake() {
    release();
}

void KeepAwake::userActivity() {
    if (joined_) return;
    Inhibition& shared = inhibition();
    std::lock_guard lock(shared.mutex);
    joined_ = true;
    if (shared.members++ > 0) return;  // taken, or refused, for the handles already joined
    // The first member asks; the lock keeps later ones waiting for its answer.
    shared.fd = takeInhibitor(why_);
    shared.failed = shared.fd < 0;
}

bool KeepAwake::isHeld() const {
    if (!joined_) return false;
    Inhibition& shared = inhibition();
    std::lock_guard lock(shared.mutex);
    return shared.fd >= 0;
}

bool KeepAwake::hasFailed() const {
    if (!joined_) return false;
    Inhibition& shared = inhibition();
    std::lock_guard lock(shared.mutex);
    return shared.failed;
}

void KeepAwake::release() {
    if (!joined_) return;
    joined_ = false;
    Inhibition& shared = inhibition();
    std::lock_guard lock(shared.mutex);
    if (--shared.members > 0) return;
    if (shared.fd >= 0) ::close(shared.fd);
    shared.fd = -1;
    shared.failed = false;
}

}  // namespace platform::system
