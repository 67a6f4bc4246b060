#pragma once
// One compression session of a frame-by-frame job: a video encoder of this build configured from
// the job's stored video settings, fed pixel buffers with explicit frame times, with the
// session's multipass protocol and its two callbacks forwarded to a delegate.
//
// Settings map onto the encoder as follows: the codec type of 'sptl' chooses the registered
// compressor; its spatial quality gives x264's rate factor by `qualityTargetForCodecQuality`;
// a data rate in 'drat' means that average bit rate instead; 'tprl' gives the expected frame
// rate (when not 0) and the key-frame interval; 'mpes' allows multipass. The session's time
// scale is exactly the encoder's time base, and each packet keeps the duration given with its
// frame. Multipass is the encoder's two passes through its statistics file, made in the
// temporary folder and removed by `cleanup`; `expectedPassCount` answers how many passes run.
// x264's second pass needs a bit rate: without a data rate it is the one the first pass, at the
// quality target, came out at.
//
// `compressFrame` gives the frame reference back (tracking flag 2) as soon as the encoder holds
// its own copy of the picture, also when encoding fails. The encoder works a few frames behind on
// a thread of its own: the encoded frames finished so far reach `frameCompressed` on the calling
// thread before `compressFrame` returns, the rest in `flush`; a failure of the codec is the
// status of a later frame (or logged by `flush`).
//
// Threads: owned and driven by the job thread. `compressFrame`, `flush` and `cleanup` hold
// `sessionMutex_`; the delegate is called with it held, so it must not call back into them.
// `encoded` and `written` are atomics any thread may read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DravelServer/Engine/EncodedFrame.h"
#include "KVDCommonTiger/Logging.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Geometry.h"
#include "imaging/PixelBuffer.h"
#include "media/ComponentRegistry.h"
#include "media/VideoEncoder.h"

class Compressor;

// The session's two callbacks; both have empty defaults ("called only if the delegate answers").
class CompressorDelegate {
public:
    virtual ~CompressorDelegate() = default;
    // One encoded frame is ready; a status other than 0 is handed back to the session.
    virtual int frameCompressed(Compressor& compressor, const EncodedFrameRef& frame);
    // The session is done with a source frame; flag 2 means its buffer has been released.
    virtual void frameTracking(Compressor& compressor, std::uint32_t flags, const FrameReference& reference);
};

// The ICM frame-time record: value and duration in the session's time scale.
struct ICMFrameTime {
    std::int64_t value = 0;
    std::int32_t scale = 0;
    std::int64_t duration = 0;
    std::int64_t frameNumber = 0;
    std::uint32_t flags = 0;
};

class Compressor : public Loggable<Compressor> {
public:
    static constexpr const char* kClassName = "Compressor";
    static constexpr const char* kCCSException = "CCS";
    static constexpr const char* kCompressorException = "Compressor";
    // Source-tracking flag: the pixel buffer has been released.
    static constexpr std::uint32_t kSourceFrameReleased = 2;
    // Pass mode flags.
    static constexpr std::uint32_t kPassOutputEncodedFrames = 1;
    static constexpr std::uint32_t kPassNoSourceFrames = 2;
    static constexpr std::uint32_t kPassWriteToMultiPassStorage = 4;
    static constexpr std::uint32_t kPassReadFromMultiPassStorage = 8;
    // Status of a frame the encoder failed on (QuickTime's codecErr).
    static constexpr int kCodecErr = -8960;
    static constexpr int kNoCodecErr = -8961;
    // The least bit rate a second pass is given.
    static constexpr std::int64_t kMinimumBitRate = 8000;

    Compressor();
    // Releases the session without telling the delegate (flush first to keep pending frames).
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Creates the session. `timeScale` counts the frame times handed in (the output clock's);
    // `keyFrameInterval` is not applied (the settings' is). Without settings, `codec` and
    // `quality` choose. Raises "CCS" or "Compressor" (see the .cpp for the reasons).
    void createCompressionSession(platform::Size size, int keyFrameInterval, float expectedFrameRate, OSType codec,
                                  std::uint32_t quality, std::int32_t timeScale, const SavedSettings* videoSettings,
                                  bool allowMultipassEncoding);

    // Encodes one frame; answers 0 or the failure status. A duration below 1 (when durations
    // are valid) is refused without error and the reference given back at once.
    int compressFrame(const platform::imaging::PixelBuffer& buffer, const ICMFrameTime& frameTime, bool durationsValid,
                      const FrameReference& reference);
    int compressFrame(const platform::imaging::PixelBuffer& buffer, const ICMFrameTime& frameTime,
                      const FrameReference& reference) {
        return compressFrame(buffer, frameTime, true, reference);
    }
    // Completes every pending frame of the current pass.
    void flush();
    // Completes pending frames, releases the session and removes the statistics files.
    void cleanup();
    bool hasSession() const { return static_cast<bool>(compressor_); }

    // Multipass protocol.
    bool supportsMultipass();
    void beginPass();
    void endPass();
    bool provideFramesThisPass() const { return (multipassModeFlags_ & kPassNoSourceFrames) == 0; }
    bool outputFramesInThisPass() const { return (multipassModeFlags_ & kPassOutputEncodedFrames) != 0; }
    void doInterpassProcessing();
    bool multipassComplete() const { return multipassDone_; }
    std::uint32_t multipassModeFlags() const { return multipassModeFlags_; }
    // 2 when the session encodes in two passes, else 1.
    int expectedPassCount() const { return multipassIsEnabled_ && twoPassCapable_ ? 2 : 1; }

    void setDelegate(CompressorDelegate* delegate) { delegate_ = delegate; }
    CompressorDelegate* delegate() const { return delegate_; }
    OSType scalingMode() const { return scalingMode_; }
    // 'sp2p', 'sc2c', 'lett' or 'trim'; takes effect when the session (or pass) is created.
    void setScalingMode(OSType mode) { scalingMode_ = mode; }
    int written() const { return written_.load(); }
    void setWritten(int written) { written_.store(written); }
    int encoded() const { return encoded_.load(); }
    float expectedFrameRate() const { return expectedFrameRate_; }
    std::int32_t timeScale() const { return timeScale_; }
    platform::Size encodedSize() const;
    const std::optional<std::string>& statisticsPath() const { return statisticsPath_; }

    // Where the statistics file goes; none means the private temporary folder.
    void setTemporaryFolder(std::optional<std::string> folder) { temporaryFolder_ = std::move(folder); }
    // The components to encode with; the build's own by default (tests).
    void setComponentRegistry(const platform::media::ComponentRegistry* registry) { registry_ = registry; }

private:
    void openEncoder(platform::media::EncoderPass pass);
    // Hands the packets on as encoded frames (in an output pass) or drops them.
    void deliver(std::vector<platform::media::EncodedPacket> packets);
    int writeEncodedFrameToMovie(const EncodedFrameRef& frame);
    void giveBack(const FrameReference& reference);
    void removeStatisticsFiles();

    // Set once per session by the job thread.
    CompressorDelegate* delegate_ = nullptr;
    const platform::media::ComponentRegistry* registry_ = nullptr;
    const platform::media::RegisteredComponent* component_ = nullptr;
    platform::media::VideoEncoderSettings encoderSettings_;
    std::optional<std::string> temporaryFolder_;
    std::optional<std::string> statisticsPath_;
    std::int32_t timeScale_ = 0;
    float expectedFrameRate_ = 0;
    OSType scalingMode_ = fourCharCode("sp2p");
    std::uint32_t multipassModeFlags_ = 0;
    bool multipassDone_ = false;
    bool multipassIsEnabled_ = false;
    bool twoPassCapable_ = false;
    std::int64_t firstPassBitRate_ = 0;  // bits per second, when the settings give no data rate

    std::recursive_mutex sessionMutex_;  // guards the encoder and its output state
    std::unique_ptr<platform::media::VideoEncoder> compressor_;
    std::shared_ptr<const platform::media::TrackFormat> imageDescription_;
    std::int64_t defaultDuration_ = 0;
    std::int64_t decodeNumber_ = 0;

    std::atomic<int> encoded_{0};
    std::atomic<int> written_{0};
};
