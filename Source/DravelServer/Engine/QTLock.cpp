#include "DravelServer/Engine/QTLock.h"

#include "foundation/runloop/RunLoop.h"

std::recursive_mutex& QTLock::generalQTLock() {
    static std::recursive_mutex lock;
    return lock;
}

void RunLoopWaits::runDefaultAndConnectionFor(double seconds) {
    platform::RunLoop::current().runFor(seconds);
}
