#pragma once
// Captures what the process writes to one of its descriptors (standard output or error) while
// the object lives: the descriptor is pointed at an unlinked temporary file, restored in `take`.

#include <unistd.h>
#include <cstdio>
#include <stdexcept>
#include <string>

class CapturedOutput {
public:
    explicit CapturedOutput(int fd) : fd_(fd), stream_(fd == STDERR_FILENO ? stderr : stdout) {
        std::fflush(stream_);
        file_ = std::tmpfile();
        saved_ = ::dup(fd_);
        if (!file_ || saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0) throw std::runtime_error("cannot capture output");
    }
    ~CapturedOutput() {
        if (saved_ >= 0) restore();
        if (file_) std::fclose(file_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written so far; ends the capture.
    std::string take() {
        restore();
        std::string text;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        return text;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stream_);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_;
    std::FILE* stream_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};
