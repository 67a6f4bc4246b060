#pragma once
// The video side shared by the compressors: the feedback client, the source and destination
// movies, the in-to-out intermediate movie, the output size from the source's display bounds,
// progress from the toolbox (which also keeps the machine awake), and the final merge of a
// converted movie with the tracks copied unchanged. The compressor choice comes with the job
// runner. The first compressor made routes FFmpeg's own log lines into the logging channels
// (failures to the system log, warnings as lines, notices and x264's statistics on the video
// channel, the rest on the debug channel) for the rest of the process.
//
// Threads: as AudioOrVideoCompressor: the job thread, plus `stop` from another thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "DravelServer/Engine/AudioOrVideoCompressor.h"
#include "DravelServer/Job/ClientOperations.h"
#include "SettingsDialogs/VideoSettings.h"
#include "foundation/Geometry.h"
#include "system/KeepAwake.h"

// The toolbox's rectangle: top, left, bottom, right.
struct QTRect {
    std::int16_t top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const QTRect&) const = default;
};

class VideoCompressor {
public:
    virtual ~VideoCompressor() = default;
    virtual void recompress(std::shared_ptr<ExportParameters> parameters, std::shared_ptr<ClientOperations> client) = 0;
};

class BaseCompressor : public AudioOrVideoCompressor, public VideoCompressor {
public:
    static constexpr const char* kClassName = "BaseCompressor";
    // Progress procedure messages.
    static constexpr int kMovieProgressOpen = 0;
    static constexpr int kMovieProgressUpdatePercent = 1;
    static constexpr int kMovieProgressClose = 2;

    BaseCompressor();
    ~BaseCompressor() override;

    std::string className() const override { return kClassName; }

    // Clears `isStopped` and keeps the parameters and the client; subclasses call it first.
    void recompress(std::shared_ptr<ExportParameters> parameters, std::shared_ptr<ClientOperations> client) override;

    void setupSourceDatareferences();
    void setupDestinationDatareferences();
    void setupMovie();

    // The movie's display bounds (this layer has no clip regions): its natural size at 0, 0.
    static std::optional<platform::Rect> regionHandleFromMovie(const MovieVars::Movie& movie);
    std::optional<platform::Rect> regionHandleFromSourceMovie();
    QTRect rectFromRegionHandle(const std::optional<platform::Rect>& region) const;
    void updateNewWidthAndHeight();

    // Sets the settings' frame rate to the source movie's (16.16, fraction dropped) when that is
    // known; runs on the calling thread. Raises "Server" when the settings have no component.
    void performRateCheckOnMainThread(VideoSettings& settings);
    // With `limitFpsToSourceMovieFps`, the job's video settings first take the source's frame
    // rate (stored back into the same settings object); then the root's container.
    std::shared_ptr<QTCocoaAtomContainer> getSettingsAtomContainer(bool includeVideo) override;

    int movieProgressProc(int message, int operation, std::int32_t percent) override;

    // A new movie holding the converted tracks, the tracks copied unchanged and the tracks of
    // `extraMovies` (converted sound); registered as temporary, in the new video's time scale.
    // Raises "Merge" when any copy fails. `completeMergeFinalMovies` stores and closes it.
    std::shared_ptr<MovieVars> mergeFinalMovies(const std::vector<std::shared_ptr<MovieVars>>& extraMovies = {});
    void completeMergeFinalMovies(const std::shared_ptr<MovieVars>& merged);

    bool videoRequiresConversion() const { return parameters_ && parameters_->videoSettings() != nullptr; }
    bool audioRequiresConversion() const { return parameters_ && parameters_->audioSettings() != nullptr; }

    const std::shared_ptr<ClientOperations>& feedbackClient() const { return feedbackClient_; }
    const std::shared_ptr<MovieVars>& sourceMovieVars() const { return sourceMovieVars_; }
    const std::shared_ptr<MovieVars>& destinationMovieVars() const { return destinationMovieVars_; }
    void setDestinationMovieVars(std::shared_ptr<MovieVars> holder) { destinationMovieVars_ = std::move(holder); }
    const std::shared_ptr<MovieVars>& inOutMovie() const { return inOutMovie_; }
    std::int32_t newWidth() const { return newWidth_; }
    std::int32_t newHeight() const { return newHeight_; }
    const platform::system::KeepAwake& keepAwake() const { return keepAwake_; }

protected:
    std::shared_ptr<MovieVars> holderWithReferences(const std::string& path, bool notFoundOK) const;

    // Job thread.
    std::shared_ptr<ClientOperations> feedbackClient_;
    std::int16_t sourceMovieResId_ = 0;
    std::shared_ptr<MovieVars> sourceMovieVars_;
    std::shared_ptr<MovieVars> destinationMovieVars_;
    std::shared_ptr<MovieVars> inOutMovie_;
    platform::Rect cropGrabRect_;
    std::int32_t newWidth_ = 0;
    std::int32_t newHeight_ = 0;
    platform::system::KeepAwake keepAwake_{"Converting a movie"};
};
