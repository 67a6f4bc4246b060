#pragma once
// A private X server (Xvfb) for one test process, an optional window manager on it, and
// synthetic pointer input through XTest. The server picks a free display itself (-displayfd),
// so tests running side by side never share a screen.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellux_test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts `argv` with the descriptor `keepFd` left open in the child (-1: none).
    bool start(const std::vector<std::string>& argv, int keepFd = -1) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

class XServer {
public:
    // Starts Xvfb with a black root window; false when it does not come up within ten seconds.
    bool start(int width = 1024, int height = 768) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        const bool started = server_.start(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
             std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-br", "-noreset"},
            fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd entry{fds[0], POLLIN, 0};
        while (started && ::poll(&entry, 1, 10000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        connection_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        return true;
    }

    ~XServer() {
        windowManager_.stop();
        if (connection_) xcb_disconnect(connection_);
        server_.stop();
    }

    // Starts openbox and waits until it has announced itself and what it supports (the last
    // thing it sets up before it manages windows).
    bool startWindowManager() {
        if (!windowManager_.start({"openbox", "--sm-disable"})) return false;
        const auto check = internAtom("_NET_SUPPORTING_WM_CHECK");
        const auto supported = internAtom("_NET_SUPPORTED");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (hasRootProperty(check, XCB_ATOM_WINDOW) && hasRootProperty(supported, XCB_ATOM_ATOM)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Announced is not yet managing: a probe window must get mapped by it.
        const xcb_window_t probe = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        bool managed = false;
        for (int attempt = 0; !managed && std::chrono::steady_clock::now() < deadline; ++attempt) {
            // A map request made while the manager is still starting may be lost: asked again.
            if (attempt % 10 == 0) {
                xcb_unmap_window(connection_, probe);
                xcb_map_window(connection_, probe);
            }
            managed = isReparented(probe);
            if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        xcb_destroy_window(connection_, probe);
        sync();
        return managed;
    }

    void movePointer(int x, int y) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
        sync();
    }
    void pressButton() {
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void releaseButton() {
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    const std::string& display() const { return display_; }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // Managed windows are reparented into the manager's frame.
    bool isReparented(xcb_window_t window) {
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        const bool reparented = tree && tree->parent != root_;
        std::free(tree);
        return reparented;
    }

    bool hasRootProperty(xcb_atom_t property, xcb_atom_t type) {
        auto* reply =
            xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, root_, property, type, 0, 1), nullptr);
        const bool present = reply && xcb_get_property_value_length(reply) > 0;
        std::free(reply);
        return present;
    }

    xcb_atom_t internAtom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    ChildProcess server_;
    ChildProcess windowManager_;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace pellux_test
