#pragma once
// Converts the sound tracks of a job's source on a thread of its own while the frame-by-frame
// path compresses the video: the sound tracks are copied into the temporary movie "ar-preaudio",
// converted with the job's sound settings into the temporary movie "ar-caudio". The audio thread
// marks progress and completion itself and wakes the job thread's run loop, so neither `stop`
// nor the wait before the merge needs the main thread; the delegate's progress calls alone are
// queued on the main run loop (never waited for) and arrive whenever it is free. The conversion
// reads through its own demuxer and decoder and takes the process-wide QTLock per chunk (opening
// a source, reading and decoding one packet), as the frame reader does per frame, so the picture
// is decoded beside the sound instead of after it.
//
// `conversionSucceeded` tells a finished conversion from a failed, cancelled or abandoned one:
// a job whose sound could not be converted fails.
//
// Threads: `start`, `stop`, `waitForConversion` and destruction on the job thread; the
// conversion, its progress and completion on the audio thread; the delegate on the main thread.
// What the audio and main threads touch lives in a shared `Link` (its own mutex and atomics)
// that outlives this object, so delegate calls still queued on the main run loop after
// destruction find no delegate and do nothing. The holders and counts are written before the
// audio thread starts or by it before it marks completion, and read by the job thread only
// after completion.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "DravelServer/Engine/AudioOrVideoCompressor.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"

class AudioRecompressorDelegate {
public:
    virtual ~AudioRecompressorDelegate() = default;
    // Percent 0 ... 100, on the main thread.
    virtual void audioProgressUpdate(double percent) = 0;
};

class AudioRecompressor : public AudioOrVideoCompressor {
public:
    static constexpr const char* kClassName = "AudioRecompressor";
    static constexpr double kStopWaitSeconds = 10.0;
    static constexpr int kWaitsWithoutProgress = 10;

    // Keeps the parameters with their in/out selection removed (set-up has applied it already).
    // `clock` times the conversion's completion (`completedAt`).
    AudioRecompressor(std::shared_ptr<ExportParameters> parameters, AudioRecompressorDelegate* delegate,
                      MovieVars::Movie movie, std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    // Stops a conversion still running and joins its thread before the temporary movies go.
    ~AudioRecompressor() override;

    std::string className() const override { return kClassName; }

    // Copies the sound tracks and starts the conversion, or completes at once when there are no
    // audio settings or no sound tracks. Raises as the exporter set-up and the movie holders do.
    void start();
    // Cancels the conversion at its next progress call and waits up to 10 s (run loop of the
    // calling thread) for its completion; answers whether it completed.
    void stop() override;
    // The wait before the merge: runs the calling thread's run loop until the conversion
    // completes; gives up (NO) after 10 one-second waits in a row without progress.
    bool waitForConversion();

    bool audioConversionCompleted() const { return link_->completed.load(std::memory_order_acquire); }
    // Completed, and either nothing needed converting or every sound track was converted.
    bool conversionSucceeded() const;
    // The conversion's status once completed: 0, kUserCanceledErr when stopped, or the failure.
    int conversionStatus() const { return status_.load(std::memory_order_acquire); }
    int numAudioTracksConverted() const { return audioTrackCount_; }
    const std::shared_ptr<MovieVars>& audioMovieVars() const { return audioMovieVars_; }
    const std::shared_ptr<MovieVars>& compressedMovieVars() const { return compressedMovieVars_; }
    double lastProgressPercent() const { return link_->percent.load(); }
    // The clock's time when the conversion completed; negative before.
    double completedAt() const { return completedAt_.load(std::memory_order_acquire); }

    static bool shouldConvertTrackOfType(OSType mediaType);
    // Percent updates (message 1) go to the delegate on the main thread; answers 0.
    int movieProgressProc(int message, int operation, std::int32_t percent) override;

private:
    struct Link {
        std::mutex mutex;  // guards delegate and loop
        AudioRecompressorDelegate* delegate = nullptr;
        std::shared_ptr<platform::RunLoop> loop;  // the job thread's, woken on completion and progress
        std::atomic<bool> completed{false};
        std::atomic<double> percent{0};
        void wake();
    };

    void convert();
    void cleanupAfterConversion();
    void joinConversion();

    // Set before the audio thread starts.
    const std::shared_ptr<platform::Clock> clock_;
    MovieVars::Movie movie_;
    MovieVars::Movie preaudio_;
    std::shared_ptr<MovieVars> audioMovieVars_;
    std::shared_ptr<MovieVars> compressedMovieVars_;
    int audioTrackCount_ = 0;
    bool converting_ = false;

    const std::shared_ptr<Link> link_ = std::make_shared<Link>();
    double lastPostedPercent_ = -100.0;  // audio thread
    std::atomic<int> status_{0};         // written by the audio thread before completion
    std::atomic<double> completedAt_{-1};
    std::thread thread_;
};
