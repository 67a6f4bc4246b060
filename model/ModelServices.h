#pragma once
// What model objects consult outside the store: the application's resources (factory settings
// files), the component registry and catalogue, the notification centre and the run loop that
// runs deferred patching. One object is made at start and shared by the class factories, so
// tests give the model their own folders, registries and centres.
//
// Threads: set up before the model is built, then read-only; the centre and run loop are those
// of the main thread.

#include <memory>

namespace platform {
class Bundle;
class NotificationCenter;
class RunLoop;
class UserDefaults;
namespace media {
class ComponentRegistry;
}
}  // namespace platform
class ComponentConfigurator;

struct ModelServices {
    // The application's resources ("H264.video-settings", ...); none: new presets keep empty settings.
    const platform::Bundle* bundle = nullptr;
    // Installed components; none: the shared registry of this build.
    const platform::media::ComponentRegistry* registry = nullptr;
    // The exporter catalogue (which exporters write folders); none: every exporter writes a file.
    const ComponentConfigurator* catalogue = nullptr;
    // Where preset notices go; none: the default centre.
    platform::NotificationCenter* center = nullptr;
    // Where the patching of loaded presets is scheduled; none: the loading thread's run loop.
    platform::RunLoop* runLoop = nullptr;

    const platform::media::ComponentRegistry& componentRegistry() const;
    platform::NotificationCenter& notificationCenter() const;
    platform::RunLoop& loop() const;
};

using ModelServicesRef = std::shared_ptr<const ModelServices>;
