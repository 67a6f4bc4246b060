#pragma once
// Private to foundation/archiving. How much stack the calling thread has left, so decoding
// that recurses through class factories can raise before the stack runs out, whatever the
// thread's stack size. Made and read on one thread.

#include <cstddef>
#include <cstdint>

namespace platform::detail {

class StackLimit {
public:
    // The current thread's stack bounds, read once per thread; when they cannot be read, no
    // limit applies.
    StackLimit();
    // Bytes between the caller's frame and the lowest usable address of the stack.
    [[gnu::noinline]] std::size_t remaining() const;

private:
    std::uintptr_t lowest_ = 0;  // 0 when unknown
};

}  // namespace platform::detail
