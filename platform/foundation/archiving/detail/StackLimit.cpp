#include "foundation/archiving/detail/StackLimit.h"

#include <pthread.h>

#include <limits>

namespace platform::detail {

namespace {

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

// A thread's stack stays where it is for the thread's life, so it is read once per thread: for
// the main thread glibc reads /proc/self/maps to find it, which costs far more than a small
// archive's decoding.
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
