#pragma once
// A stand-in for logind on a private D-Bus bus of its own (a dbus-daemon started for the test),
// answering org.freedesktop.login1.Manager.Inhibit: it records each call and either hands out an
// inhibitor (one end of a pipe, whose other end tells when every copy has been closed) or refuses.
// `systemBusAddress()` goes into DBUS_SYSTEM_BUS_ADDRESS so code under test finds it there.
//
// Threads: the bus is served on a thread of its own; the accessors may be called from any thread.

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Task.h"

class FakeLogind {
public:
    struct Call {
        std::string what, who, why, mode;
    };

    explicit FakeLogind(bool refuse = false) : refuse_(refuse) {
        folder_ = std::filesystem::temp_directory_path() / ("fake-logind-" + std::to_string(::getpid()) + "-" +
                                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        address_ = "unix:path=" + (folder_ / "bus").string();
        platform::TaskOptions options;
        options.executable = "/usr/bin/dbus-daemon";
        options.arguments = {"--session", "--nofork", "--nopidfile", "--address=" + address_};
        options.outputPath = (folder_ / "daemon.log").string();
        daemon_ = platform::Task::launch(options);
        for (int attempt = 0; attempt < 200 && !bus_; ++attempt) {
            if (!connect()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (bus_) thread_ = std::thread([this] { serve(); });
    }
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
        for (int fd : writeEnds_) ::close(fd);
        if (daemon_) {
            daemon_->terminate();
            daemon_->waitUntilExit(5);
        }
        std::filesystem::remove_all(folder_);
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool ready() const { return bus_ != nullptr; }
    const std::string& systemBusAddress() const { return address_; }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Every inhibitor handed out has been closed by every holder.
    bool allReleased() {
        std::lock_guard lock(mutex_);
        for (int fd : writeEnds_) {
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, 0) != 1 || !(entry.revents & POLLERR)) return false;
        }
        return true;
    }

private:
    bool connect() {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
            sd_bus_add_object_vtable(bus, &slot_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable(),
                                     this) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
            sd_bus_slot_unref(slot_);
            slot_ = nullptr;
            sd_bus_flush_close_unref(bus);
            return false;
        }
        bus_ = bus;
        return true;
    }

    void serve() {
        while (!stop_) {
            int processed = 0;
            do processed = sd_bus_process(bus_, nullptr);
            while (processed > 0 && !stop_);
            sd_bus_wait(bus_, 50'000);
        }
    }

    static int inhibit(sd_bus_message* message, void* self, sd_bus_error* error) {
        auto& fake = *static_cast<FakeLogind*>(self);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (const int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); r < 0) return r;
        std::lock_guard lock(fake.mutex_);
        fake.calls_.push_back({what, who, why, mode});
        if (fake.refuse_) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Inhibitors are refused here");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        fake.writeEnds_.push_back(ends[1]);
        const int r = sd_bus_reply_method_return(message, "h", ends[0]);
        ::close(ends[0]);  // the reply carried its own copy
        return r;
    }

    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return table;
    }

    const bool refuse_;
    std::filesystem::path folder_;
    std::string address_;
    std::shared_ptr<platform::Task> daemon_;
    sd_bus* bus_ = nullptr;  // served on `thread_` once started
    sd_bus_slot* slot_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards calls_ and writeEnds_
    std::vector<Call> calls_;
    std::vector<int> writeEnds_;
};
