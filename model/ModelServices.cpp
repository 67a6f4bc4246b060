/*
 * Resolves each optional service at the time of the call: the pointer that was set, otherwise a
 * shared default.
 */
#include "ModelServices.h"

#include "foundation/NotificationCenter.h"
#include "foundation/runloop/RunLoop.h"
#include "media/ComponentRegistry.h"

const platform::media::ComponentRegistry& ModelServices::componentRegistry() const {
    return registry ? *registry : platform::media::ComponentRegistry::shared();
}

platform::NotificationCenter& ModelServices::notificationCenter() const {
    return center ? *center : platform::NotificationCenter::defaultCenter();
}

// Without a set loop, the result depends on the calling thread.
platform::RunLoop& ModelServices::loop() const {
    return runLoop ? *runLoop : platform::RunLoop::current();
}
