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

PrequeueDrain::~PrequeueDrain() {
    delete sheet_.data();
}

void PrequeueDrain::runSlice() {
    // Qt's loop drives the main run loop when a driver is installed; its own pass covers the
    // case without one.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(kSliceSeconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    platform::RunLoop::main().runOnce(0);
}

bool PrequeueDrain::run() {
    const int start = prequeueSize_();
    if (start <= 0) return true;
    sheet_ = new QProgressDialog(QStringLiteral("Handing the waiting jobs to the compression servers\u2026"), QString(),
                                 0, start, window_);  // deleted below
    sheet_->setObjectName(QStringLiteral("dequeueingWindow"));
    sheet_->setWindowTitle(QStringLiteral("Quitting"));
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->setMinimumDuration(0);
    sheet_->setAutoClose(false);
    sheet_->setAutoReset(false);
    sheet_->setValue(0);
    sheet_->show();
    auto& main = platform::RunLoop::main();
    double lastChange = main.now();
    int lastSize = start;
    int size = start;
    while (size > 0 && std::fabs(main.now() - lastChange) < kGiveUpSeconds) {
        if (size != lastSize) lastChange = main.now();
        lastSize = size;
        sheet_->setValue(start - std::min(size, start));
        try {
            runSlice();
        } catch (const platform::Exception& e) {
            logLine(kClassName, "Exception while waiting for queue: %@", e.reason());
        }
        size = prequeueSize_();
    }
    if (size > 0) logLine(kClassName, "Gave up waiting for %d queued jobs", size);
    sheet_->close();
    delete sheet_.data();
    return size <= 0;
}
