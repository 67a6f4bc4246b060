/*
 * Waits on the main thread for the pre-queue to empty while events continue to be handled. The
 * loop in run() asks for the size, moves the bar and hands one slice to runSlice(), until the size
 * reaches zero or stays the same for kGiveUpSeconds. An exception from a slice is logged and the
 * wait goes on.
 */
#include "Delegate/PrequeueDrain.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <cmath>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"

namespace {
constexpr const char* kClassName = "DravelAppDelegate";
}

PrequeueDrain::PrequeueDrain(std::function<int()> prequeueSize, QWidget* window)
    : prequeueSize_(std::move(prequeueSize)), window_(window) {}

PrequeueDrain::~PrequeueDrain() = default;

void PrequeueDrain::runSlice() {
    // Qt's loop drives the main run loop when a driver is installed; its own pass covers the
    // case without one.
    QEventLoop loop;
    // The timer is the nested loop's way out, after 0.1 * 1000 = 100 ms, so it has to be set
    // before exec() blocks.
    QTimer::singleShot(static_cast<int>(kSliceSeconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    platform::RunLoop::main().runOnce(0);
}

bool PrequeueDrain::run() {
    const int start = prequeueSize_();
    if (start <= 0) return true;
    QProgressDialog sheet(QStringLiteral("Handing the waiting jobs to the compression servers\u2026"), QString(), 0,
                          start, window_);
    sheet_ = &sheet;
    sheet.setObjectName(QStringLiteral("dequeueingWindow"));
    sheet.setWindowTitle(QStringLiteral("Quitting"));
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setMinimumDuration(0);
    // Reaching the maximum must not hide or reset the sheet, because run() closes it itself.
    sheet.setAutoClose(false);
    sheet.setAutoReset(false);
    sheet.setValue(0);
    sheet.show();
    auto& main = platform::RunLoop::main();
    double lastChange = main.now();
    int lastSize = start;
    int size = start;
    while (size > 0 && std::fabs(main.now() - lastChange) < kGiveUpSeconds) {
        // Growth counts as a change too and restarts the 10 s.
        if (size != lastSize) lastChange = main.now();
        lastSize = size;
        // With start 5, size 2 gives 3; size 7 is capped at 5 and gives 0, never a negative value.
        sheet.setValue(start - std::min(size, start));
        try {
            runSlice();
        } catch (const platform::Exception& e) {
            logLine(kClassName, "Exception while waiting for queue: %@", e.reason());
        }
        size = prequeueSize_();
    }
    if (size > 0) logLine(kClassName, "Gave up waiting for %d queued jobs", size);
    sheet.close();
    sheet_ = nullptr;
    return size <= 0;
}
