#include "system/KeepAwake.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform::system {

KeepAwake::KeepAwake(std::string why) : why_(std::move(why)) {}

KeepAwake::~KeepAwake() { release(); }

void KeepAwake::release() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void KeepAwake::userActivity() {
    if (fd_ >= 0 || failed_)
        return;
    sd_bus* bus = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_open_system(&bus);
    if (result >= 0)
        result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle", "Pellux",
                                    why_.c_str(), "block");
    int inhibitor = -1;
    if (result >= 0)
        result = sd_bus_message_read(reply, "h", &inhibitor);
    if (result >= 0) {
        // The message owns its descriptor; ours must outlive it.
        fd_ = ::fcntl(inhibitor, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0)
            result = -errno;
    }
    if (result < 0) {
        failed_ = true;
        std::fprintf(stderr, "Cannot keep the machine awake (no logind inhibitor): %s\n",
                     error.message ? error.message : std::strerror(-result));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
}

}  // namespace platform::system
