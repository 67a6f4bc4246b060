#pragma once
// The calls of the start-up sequence into parts of the application that are connected from
// outside the delegate (the windows' controllers, the compression queue, the feedback listener,
// the effects catalogue). Each is one named hook: a part connects its receiver once; a hook
// that is called while unconnected logs that it has no receiver and does nothing else.
//
// Threads: the main thread only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KVDCommonTiger/Logging.h"

template <class... Args>
class StartupHook {
public:
    explicit StartupHook(std::string name) : name_(std::move(name)) {}
    void connect(std::function<void(Args...)> receiver) { receiver_ = std::move(receiver); }
    bool isConnected() const { return static_cast<bool>(receiver_); }
    const std::string& name() const { return name_; }
    // Exceptions of the receiver pass through to the caller.
    void operator()(Args... args) const {
        if (!receiver_) {
            logLine("StartupHooks", "%@ has no receiver until it is connected", name_);
            return;
        }
        receiver_(std::forward<Args>(args)...);
    }

private:
    std::string name_;
    std::function<void(Args...)> receiver_;
};

struct StartupHooks {
    // While the main interface wakes: the effects catalogue is built once.
    StartupHook<> availableSingleSourceEffects{"Effects availableSingleSourceEffects"};
    // Launching finished: the crop overlay's first placement.
    StartupHook<> startCropOverlay{"VideoRecordings startCropOverlay"};
    // 0.25 s: the factory presets, when none exist.
    StartupHook<> loadDefaults{"CompressionPresetsController loadDefaults"};
    // 0.25 s: the preview's placeholder with no recording selected.
    StartupHook<> takeActionOnZeroRecordings{"VideoRecordings takeActionOnZeroRecordings"};
    // Files from the desktop, the command line or a second launch.
    StartupHook<const std::vector<std::string>&> addFiles{"VideoRecordings addFiles:"};
    // 1.25 s: reconnect to servers left running; may raise (logged, start-up goes on).
    StartupHook<> refreshProxyCache{"CompressionQueue refreshProxyCache"};
    // 1.25 s: outcomes of jobs from their journals (only journals of the store opened now).
    StartupHook<> replayJournals{"CompressionQueue replayJournals"};
    // 1.25 s: the feedback listener opens.
    StartupHook<> startAcceptingRequests{"ServerResponseHandler startAcceptingRequests"};
    // Last step: the folders and presets selected at the last quit.
    StartupHook<> reselectLastSelectedItems{"FolderAndPresetsDatasource reselectLastSelectedItems"};
    // Last step: every pooled server learns the feedback address and that the client returned.
    StartupHook<> informServersOfFeedbackURL{"PortAllocator informServersOfFeedbackURL"};
    // Quitting: servers are told that the interface is going away.
    StartupHook<> informServersThatUIIsGoingAway{"PortAllocator informServersThatUIIsGoingAway"};
};
