#include "system/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Paths.h"

namespace platform::system {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kNameCapacity = 64;
constexpr int kBacktraceDepth = 64;

// Prepared before the handler can run; read only by it afterwards.
char gDirectory[kPathCapacity];
char gProgram[kNameCapacity];
std::vector<char> gAlternateStack;

// Appends text to a fixed buffer; answers the new length (never past capacity - 1).
std::size_t append(char* buffer, std::size_t length, std::size_t capacity, const char* text) {
    while (*text && length + 1 < capacity) buffer[length++] = *text++;
    buffer[length] = '\0';
    return length;
}

std::size_t appendNumber(char* buffer, std::size_t length, std::size_t capacity, unsigned long value, int width) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && count < 20);
    while (count < width && count < 20) digits[count++] = '0';
    char text[24];
    for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    text[count] = '\0';
    return append(buffer, length, capacity, text);
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm; no library calls).
void civilFromDays(long days, long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long>(yearOfEra) + era * 400 + (month <= 2);
}

const char* signalName(int signalNumber) {
    switch (signalNumber) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void handleFatalSignal(int signalNumber, siginfo_t* info, void*) {
    const int savedErrno = errno;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long seconds = static_cast<long>(now.tv_sec);
    long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(seconds / 86400, year, month, day);
    const long secondOfDay = seconds % 86400;

    char path[kPathCapacity + kNameCapacity + 64];
    const std::size_t capacity = sizeof path;
    std::size_t length = append(path, 0, capacity, gDirectory);
    length = append(path, length, capacity, "/");
    length = append(path, length, capacity, gProgram);
    length = append(path, length, capacity, "_");
    length = appendNumber(path, length, capacity, static_cast<unsigned long>(year), 4);
    length = appendNumber(path, length, capacity, month, 2);
    length = appendNumber(path, length, capacity, day, 2);
    length = appendNumber(path, length, capacity, static_cast<unsigned long>(secondOfDay / 3600), 2);
    length = appendNumber(path, length, capacity, static_cast<unsigned long>(secondOfDay / 60 % 60), 2);
    length = appendNumber(path, length, capacity, static_cast<unsigned long>(secondOfDay % 60), 2);
    length = append(path, length, capacity, "_");
    length = appendNumber(path, length, capacity, static_cast<unsigned long>(::getpid()), 1);
    append(path, length, capacity, ".crash");

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        char line[512];
        std::size_t used = append(line, 0, sizeof line, gProgram);
        used = append(line, used, sizeof line, " (pid ");
        used = appendNumber(line, used, sizeof line, static_cast<unsigned long>(::getpid()), 1);
        used = append(line, used, sizeof line, ") received ");
        used = append(line, used, sizeof line, signalName(signalNumber));
        used = append(line, used, sizeof line, " (");
        used = appendNumber(line, used, sizeof line, static_cast<unsigned long>(signalNumber), 1);
        used = append(line, used, sizeof line, "), code ");
        const int code = info ? info->si_code : 0;
        if (code < 0) used = append(line, used, sizeof line, "-");
        used = appendNumber(line, used, sizeof line,
                            static_cast<unsigned long>(code < 0 ? -static_cast<long>(code) : code), 1);
        used = append(line, used, sizeof line, "\nBacktrace:\n");
        writeAll(fd, line, used);
        void* frames[kBacktraceDepth];
        const int depth = ::backtrace(frames, kBacktraceDepth);
        ::backtrace_symbols_fd(frames, depth, fd);
        ::fsync(fd);
        ::close(fd);
    }

    // Default action, then the same signal again: the process ends as it would have.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    errno = savedErrno;
    sigset_t unblock;
    ::sigemptyset(&unblock);
    ::sigaddset(&unblock, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
}

}  // namespace

void installCrashHandler(const std::string& programName) {
    const std::string directory = paths::crashReportsDirectory();
    if (directory.size() + 1 >= kPathCapacity) {
        Exception::raise(kInvalidArgumentException, "The crash-report folder path is too long: %@", directory);
    }
    std::memcpy(gDirectory, directory.c_str(), directory.size() + 1);
    const std::string name = programName.substr(0, kNameCapacity - 1);
    std::memcpy(gProgram, name.c_str(), name.size() + 1);

    // The first backtrace loads its unwinder, which may allocate: never inside the handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    gAlternateStack.assign(static_cast<std::size_t>(SIGSTKSZ) * 4, 0);
    stack_t stack{};
    stack.ss_sp = gAlternateStack.data();
    stack.ss_size = gAlternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const int signalNumber : kFatalSignals) ::sigaction(signalNumber, &action, nullptr);
}

std::string crashLogDirectory() {
    return gDirectory;
}

}  // namespace platform::system
