// The movie preview under load: a 1920x1080 30 fps source in a 960x540 view, ticked by a 60 Hz
// display link. Prints the share of ticks whose due frame did not reach the view in time, with
// the three-effect chain (blur, colour controls, vignette) and without effects, the process's
// CPU use without effects (CPU time over wall time, every thread included) and the median time
// from a seek to its frame in the view. Run under an X server (bench/preview.sh).
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "Movie/CommonGLView.h"
#include "Movie/FrameProducerWithContext.h"
#include "Movie/MoviePreviewArea.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/MainThread.h"
#include "media/EditedMovie.h"
#include "media/MediaTime.h"
#include "media/Movie.h"

using platform::Value;

namespace {

Value effect(const char* name, Value::Dictionary attributes) {
    return Value(Value::Dictionary{{"effect", Value(name)}, {"attributes", Value(std::move(attributes))}});
}

Value effectChain() {
    Value::Array stack{
        effect("CIGaussianBlur", {{"inputRadius", Value(10.0)}}),
        effect("CIColorControls",
               {{"inputSaturation", Value(1.2)}, {"inputBrightness", Value(0.05)}, {"inputContrast", Value(1.1)}}),
        effect("CIVignette", {{"inputIntensity", Value(1.0)}, {"inputRadius", Value(1.0)}})};
    return Value(Value::Dictionary{{"stack", Value(std::move(stack))}});
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A 60 Hz link that notes, at each tick, the frame due on the screen at its refresh, and at the
// next tick whether that frame (or a later one) had reached the view.
class MeasuredLink final : public platform::ui::DisplayLink {
public:
    MeasuredLink(MoviePreviewController*& controller, double frameRate)
        : controller_(controller), frameRate_(frameRate), link_(60.0) {}
    void start(Callback callback) override {
        link_.start([this, callback](double now) {
            std::lock_guard lock(mutex_);
            MoviePreviewController* c = controller_;
            if (c && measuring_ && previousDue_ >= 0) {
                const auto texture = c->frameProducer().texture();
                const long shown = texture ? frameOf(texture->movieTime) : -1;
                ++ticks_;
                if (shown < previousDue_) ++late_;
            }
            // The controller asks for the frame of (refresh + render time); the frame due on the
            // screen at this tick's refresh is the one of the refresh alone.
            const double rendering =
                c ? std::clamp(c->frameProducer().lastRenderSeconds(), 0.0, 3 * outputLeadSeconds()) : 0;
            callback(now);
            previousDue_ = c && c->player() && c->rate() != 0
                               ? frameOf(platform::media::subtractTimes(
                                     c->player()->currentTime(),
                                     platform::media::timeFromSeconds(rendering, c->player()->timeScale())))
                               : -1;
        });
    }
    void stop() override { link_.stop(); }
    bool isRunning() const override { return link_.isRunning(); }
    double outputLeadSeconds() const override { return link_.outputLeadSeconds(); }

    void measure(bool on) {
        std::lock_guard lock(mutex_);
        measuring_ = on;
        if (on) ticks_ = late_ = 0;
    }
    std::pair<long, long> result() {
        std::lock_guard lock(mutex_);
        return {ticks_, late_};
    }

private:
    long frameOf(const platform::Time& t) const {
        return static_cast<long>(platform::media::secondsOf(t) * frameRate_ + 1e-6);
    }
    MoviePreviewController*& controller_;
    double frameRate_;
    platform::ui::ThreadDisplayLink link_;
    std::mutex mutex_;
    bool measuring_ = false;
    long ticks_ = 0, late_ = 0, previousDue_ = -1;
};

// Runs the event loop (the view's repaints) for a while without polling.
void pump(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview_bench <1920x1080 30 fps movie> [seconds of play]\n");
        return 2;
    }
    const double playSeconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    QApplication app(argc, argv);
    platform::markMainThread();
    platform::UserDefaults defaults(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                    "/pellux-preview-bench.plist");
    auto movie = platform::media::EditedMovie::fromMovie(platform::media::Movie::open(argv[1]));
    const double frameRate = 30.0;

    MoviePreviewController* controller = nullptr;
    MeasuredLink* link = nullptr;
    MoviePreviewController::Dependencies deps;
    deps.makeDisplayLink = [&] {
        auto made = std::make_unique<MeasuredLink>(controller, frameRate);
        link = made.get();
        return made;
    };
    deps.useDefaultSound = false;
    deps.defaults = &defaults;
    QWidget window;
    window.resize(960, 540);
    auto* area = new MoviePreviewArea(&window, std::move(deps));
    area->resize(960, 540);
    window.show();
    pump(0.5);
    controller = &area->controller();
    std::printf("view %dx%d, source %.0fx%.0f, %d cores\n", area->movieView()->width(), area->movieView()->height(),
                movie->naturalSize().width, movie->naturalSize().height, QThread::idealThreadCount());

    const auto play = [&](const char* label, bool effects) {
        area->movieView()->setEffectStack(effects ? std::make_shared<const Value>(effectChain()) : nullptr);
        controller->setMovie(movie, platform::Time{0, movie->timeScale(), 0});
        pump(0.5);
        controller->playOrPause();
        pump(0.5);  // start-up is not part of the steady state
        controller->player()->resetStatistics();
        link->measure(true);
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        pump(playSeconds);
        const double cores = (cpuSeconds() - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0);
        link->measure(false);
        controller->playOrPause();
        const auto [ticks, late] = link->result();
        const auto decoding = controller->player()->statistics();
        std::printf("%-16s decoder late on %ld of %ld ticks\n", label, decoding.ticksLate, decoding.ticksPlaying);
        std::printf("%-16s %ld ticks, %ld late: %.2f %% dropped; CPU %.2f cores; last render %.1f ms\n", label, ticks,
                    late, ticks ? 100.0 * static_cast<double>(late) / static_cast<double>(ticks) : 0.0, cores,
                    controller->frameProducer().lastRenderSeconds() * 1000);
    };
    play("with effects", true);
    play("without effects", false);

    // Seeks to random times with the effects on: from the seek to its frame in the view.
    area->movieView()->setEffectStack(std::make_shared<const Value>(effectChain()));
    std::mt19937 random(7);
    const double duration = platform::media::secondsOf(movie->duration());
    std::uniform_real_distribution<double> when(0.0, duration - 0.1);
    std::vector<double> latencies;
    for (int i = 0; i < 30; ++i) {
        const auto target = platform::media::timeFromSeconds(when(random), movie->timeScale());
        const long frame = static_cast<long>(platform::media::secondsOf(target) * frameRate + 1e-6);
        QElapsedTimer timer;
        timer.start();
        controller->setCurrentTime(target);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const auto texture = controller->frameProducer().texture();
            if (texture &&
                static_cast<long>(platform::media::secondsOf(texture->movieTime) * frameRate + 1e-6) == frame)
                break;
            if (timer.elapsed() > 5000) break;
            QThread::usleep(500);
        }
        latencies.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("seek to frame    median %.1f ms, max %.1f ms (30 random seeks, effects on)\n",
                latencies[latencies.size() / 2], latencies.back());
    controller->setMovie(nullptr, platform::Time{});
    return 0;
}
