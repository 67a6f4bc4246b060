#include "foundation/archiving/detail/StackLimit.h"

#include <pthread.h>

#include <limits>

namespace platform::detail {

namespace {

// The lowest usable address of the calling thread's stack, or 0 when it cannot be read. glibc
// finds the main thread's bounds by reading /proc/self/maps, so each thread asks once.
std::uintptr_t readLowestAddress() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* address = nullptr;
    std::size_t size = 0;
    std::uintptr_t lowest = 0;
    // glibc reports the usable stack: the guard page lies below `address`.
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) lowest = reinterpret_cast<std::uintptr_t>(address);
    pthread_attr_destroy(&attributes);
    return lowest;
}

}  // namespace

StackLimit::StackLimit() {
    thread_local const std::uintptr_t lowest = readLowestAddress();
    lowest_ = lowest;
}

std::size_t StackLimit::remaining() const {
    if (lowest_ == 0) return std::numeric_limits<std::size_t>::max();
    // The frame address, not a local's: sanitizers may move locals off the real stack.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > lowest_ ? here - lowest_ : 0;
}

}  // namespace platform::detail
