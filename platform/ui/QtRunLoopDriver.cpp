#include "ui/QtRunLoopDriver.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

#include "foundation/Exception.h"
#include "foundation/runloop/MainThread.h"

namespace platform::ui {

QtRunLoopDriver::QtRunLoopDriver(std::shared_ptr<RunLoop> loop, QObject* parent)
    : QObject(parent), loop_(std::move(loop)), wake_(loop_->wakeDescriptor(), QSocketNotifier::Read) {
    if (!loop_->isCurrent()) {
        Exception::raise(kInternalInconsistencyException, "A run loop is driven from its own thread only");
    }
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QSocketNotifier::activated, this, [this] { runPass(); });
    connect(&timer_, &QTimer::timeout, this, [this] { runPass(); });
    loop_->setDrivenExternally(true);
    resync();
}

QtRunLoopDriver::~QtRunLoopDriver() {
    loop_->setDrivenExternally(false);
}

void QtRunLoopDriver::runPass() {
    ++depth_;
    // runOnce drains the wake descriptor and polls the sources itself, so a ready notifier that
    // belongs to a source which is busy further up the stack does no harm.
    loop_->runOnce(0);
    --depth_;
    resync();
}

void QtRunLoopDriver::resync() {
    std::map<std::pair<int, unsigned>, std::unique_ptr<QSocketNotifier>> kept;
    for (const auto& watched : loop_->watchedDescriptors()) {
        if (kept.count(watched)) continue;
        auto found = sources_.find(watched);
        if (found != sources_.end()) {
            kept.emplace(watched, std::move(found->second));
            sources_.erase(found);
            continue;
        }
        const auto type = (watched.second & RunLoop::Writable) && !(watched.second & RunLoop::Readable)
                              ? QSocketNotifier::Write
                              : QSocketNotifier::Read;
        auto notifier = std::make_unique<QSocketNotifier>(watched.first, type);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { runPass(); });
        kept.emplace(watched, std::move(notifier));
    }
    sources_.swap(kept);  // notifiers of removed sources go with `kept`

    const double next = loop_->nextFireTime();
    const auto clock = loop_->clock();
    // A manual clock wakes the loop through its descriptor when it moves.
    if (std::isinf(next) || !clock->isRealTime()) {
        timer_.stop();
        return;
    }
    const double remainingMs = std::ceil((next - clock->now()) * 1000);
    const int interval = remainingMs <= 0                                 ? 0
                         : remainingMs >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(remainingMs);
    timer_.start(interval);
}

void driveMainRunLoopWithQt() {
    auto* app = QCoreApplication::instance();
    if (!app) Exception::raise(kInternalInconsistencyException, "Qt drives the main run loop only with an application");
    markMainThread();
    // Found by name: the class has no meta-object of its own for findChild to tell it apart.
    const QString name = QStringLiteral("pelluxMainRunLoopDriver");
    if (app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* driver = new QtRunLoopDriver(RunLoop::main().shared_from_this(), app);  // owned by the application
    driver->setObjectName(name);
}

}  // namespace platform::ui
