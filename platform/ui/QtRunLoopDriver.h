#pragma once
// Runs a platform::RunLoop from Qt's event loop, so that performed functions, timers and
// descriptor sources of the main run loop keep working while QApplication::exec() (or a modal
// dialog's loop) turns. The run loop stays the one source of truth: the driver only watches its
// wake descriptor and its sources and calls runOnce(0) when any of them is ready or its next
// timer is due. Without a driver the loop runs by itself as before.
//
// Threads: made, used and destroyed on the loop's own thread (the main thread for the main loop).

#include <map>
#include <memory>
#include <utility>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "foundation/runloop/RunLoop.h"

namespace platform::ui {

class QtRunLoopDriver final : public QObject {
public:
    explicit QtRunLoopDriver(std::shared_ptr<RunLoop> loop, QObject* parent = nullptr);
    ~QtRunLoopDriver() override;

private:
    void runPass();
    void resync();

    std::shared_ptr<RunLoop> loop_;
    QSocketNotifier wake_;
    QTimer timer_;
    std::map<std::pair<int, unsigned>, std::unique_ptr<QSocketNotifier>> sources_;
    int depth_ = 0;  // nested passes (a performed function running a modal dialog)
};

// Lets Qt drive the main run loop for as long as the QApplication exists: the driver is a child
// of the application object. Call once, after the QApplication is made, on the main thread.
void driveMainRunLoopWithQt();

}  // namespace platform::ui
