// pellux-notify: posts one desktop notice through the notification service (libnotify).
//
//   pellux-notify -t TITLE -a APPLICATION -m MESSAGE -n NAME [--parse-only]
//
// Each option once, values of at most 4,096 bytes of UTF-8 without control characters other
// than tab and newline. --parse-only checks and prints the four values, one a line, and posts
// nothing. Exit status: 0 posted (or parsed), 1 the service could not be reached, 2 bad usage.
// It waits for nothing after posting; without a session bus it fails at once.

#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kMaximumValueBytes = 4096;

struct Arguments {
    std::string title, application, message, name;
    bool parseOnly = false;
};

int usage(const char* why) {
    std::fprintf(stderr,
                 "pellux-notify: %s\nusage: pellux-notify -t TITLE -a APPLICATION -m MESSAGE -n NAME [--parse-only]\n",
                 why);
    return 2;
}

bool acceptable(const char* value) {
    const std::size_t length = std::strlen(value);
    if (length > kMaximumValueBytes || !g_utf8_validate(value, static_cast<gssize>(length), nullptr)) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
        if ((*p < 0x20 && *p != '\t' && *p != '\n') || *p == 0x7f) return false;
    return true;
}

// Answers 0, or the exit status of a usage error.
int parse(int argc, char** argv, Arguments& out) {
    bool seen[4] = {};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--parse-only") {
            out.parseOnly = true;
            continue;
        }
        static const char* const names[4] = {"-t", "-a", "-m", "-n"};
        int which = -1;
        for (int k = 0; k < 4; ++k)
            if (option == names[k]) which = k;
        if (which < 0) return usage(("unknown argument " + option.substr(0, 64)).c_str());
        if (seen[which]) return usage(("repeated option " + option).c_str());
        if (i + 1 >= argc) return usage(("missing value of " + option).c_str());
        const char* value = argv[++i];
        if (!acceptable(value)) return usage(("unacceptable value of " + option).c_str());
        seen[which] = true;
        std::string* fields[4] = {&out.title, &out.application, &out.message, &out.name};
        *fields[which] = value;
    }
    for (bool s : seen)
        if (!s) return usage("every one of -t, -a, -m and -n is needed");
    return 0;
}

bool sessionBusLikely() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (const int status = parse(argc, argv, arguments); status != 0) return status;
    if (arguments.parseOnly) {
        std::printf("%s\n%s\n%s\n%s\n", arguments.title.c_str(), arguments.application.c_str(),
                    arguments.message.c_str(), arguments.name.c_str());
        return 0;
    }
    if (!sessionBusLikely()) {
        std::fprintf(stderr, "pellux-notify: no session bus; notice not posted\n");
        return 1;
    }
    if (!notify_init(arguments.name.c_str())) {
        std::fprintf(stderr, "pellux-notify: the notification service is not available\n");
        return 1;
    }
    NotifyNotification* notice = notify_notification_new(arguments.title.c_str(), arguments.message.c_str(), nullptr);
    notify_notification_set_app_name(notice, arguments.application.c_str());
    notify_notification_set_hint_string(notice, "desktop-entry", "pellux");
    GError* error = nullptr;
    const bool shown = notify_notification_show(notice, &error);
    if (!shown) {
        std::fprintf(stderr, "pellux-notify: notice not posted: %s\n", error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
    g_object_unref(notice);
    notify_uninit();
    return shown ? 0 : 1;
}
