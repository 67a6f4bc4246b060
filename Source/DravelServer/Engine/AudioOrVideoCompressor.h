#pragma once
// What every compressor of the engine shares: the job's parameters, the movie-export component
// and its settings, the progress procedure, the temporary files it deletes when it goes, new
// movie files and temporary names, and copying tracks (clipped to the in and out points) from
// one movie to another.
//
// Threads: everything runs on the job thread except `stop`, which another thread may call; it
// only sets the atomic `isStopped` that the progress procedure and the frame loops read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DravelServer/Job/ExportParameters.h"
#include "KVDCommonTiger/Logging.h"
#include "QuickTime/MovieVars.h"
#include "media/ComponentRegistry.h"

class AudioOrVideoCompressor : public platform::Object, public Loggable<AudioOrVideoCompressor> {
public:
    static constexpr const char* kClassName = "AudioOrVideoCompressor";
    // A registered temporary: a movie holder (its file is removed) or a path.
    using TemporaryThing = std::variant<std::shared_ptr<MovieVars>, std::string>;
    // The progress procedure's answer that stops the toolbox operation.
    static constexpr int kUserCanceledErr = -39;

    AudioOrVideoCompressor();
    // Removes the temporary files (unless kept for support), closes the exporter.
    ~AudioOrVideoCompressor() override;
    AudioOrVideoCompressor(const AudioOrVideoCompressor&) = delete;
    AudioOrVideoCompressor& operator=(const AudioOrVideoCompressor&) = delete;

    std::string className() const override { return kClassName; }

    const std::shared_ptr<ExportParameters>& parameters() const { return parameters_; }
    void setParameters(std::shared_ptr<ExportParameters> parameters) { parameters_ = std::move(parameters); }
    bool isStopped() const { return isStopped_.load(std::memory_order_acquire); }
    virtual void stop() { isStopped_.store(true, std::memory_order_release); }

    // Adds it unless already registered (the same holder, or an equal path).
    void registerTemporaryThing(TemporaryThing thing);
    const std::vector<TemporaryThing>& temporaryFiles() const { return temporaryFiles_; }
    void removeTemporaryFiles();

    // A new name reserved (created exclusively) in the job's temporary folder, or the system
    // one when that is missing or not a folder.
    std::string tempName(const std::string& prefix) const;
    // A holder with an empty movie whose storage is open at `path`.
    std::shared_ptr<MovieVars> createNewMovie(const std::string& path) const;

    // Adds to `dest` a track per track of `source` (only those `handler` says to copy, when
    // given) holding the parameters' selection, referring to the source's samples; marks the
    // parameters as needing flattening. NO when a movie is missing or any video or sound track
    // could not be copied.
    bool copyTracksFromTo(const MovieVars::Movie& source, const MovieVars::Movie& dest, const ExportParameters* handler,
                          int* trackCount);
    bool copyTracksFromTo(const MovieVars::Movie& source, const MovieVars::Movie& dest,
                          const ExportParameters* handler) {
        return copyTracksFromTo(source, dest, handler, nullptr);
    }

    // The plain QuickTime movie exporter ('spit' / 'MooV') from `registry` (the shared one by
    // default), then its settings. Raises "NoExporter".
    void openExporterComponent(bool includeVideo);
    void cleanupExporterComponent();
    const platform::media::RegisteredComponent* exporterComponent() const { return ci_; }
    const std::shared_ptr<QTCocoaAtomContainer>& exporterSettings() const { return exporterSettings_; }
    void setComponentRegistry(const platform::media::ComponentRegistry* registry) { registry_ = registry; }
    virtual std::shared_ptr<QTCocoaAtomContainer> getSettingsAtomContainer(bool includeVideo);
    void setupComponentSettings(bool includeVideo);

    // The engine's movie progress procedure, installed on a movie with this compressor as its
    // context: answers kUserCanceledErr once stopped, else `movieProgressProc`.
    void setupProgressUPP(const MovieVars::Movie& movie);
    void cleanupProgressUPP() { progressMovie_.reset(); }
    bool hasProgressUPP() const { return !progressMovie_.expired(); }
    int progressProcedure(int message, int operation, std::int32_t percent);
    // Percent as a 16.16 fraction of 1. The root answers 0.
    virtual int movieProgressProc(int message, int operation, std::int32_t percent);

    // File-manager error handler: stores the error and answers NO (stop).
    bool fileManagerShouldProceedAfterError(const platform::Value::Dictionary& error);
    const std::optional<platform::Value::Dictionary>& nsFileManagerLastError() const { return nsFileManagerLastError_; }

protected:
    // One track's insertion for `copyTracksFromTo`; raises platform::Exception on failure.
    // Virtual so tests can make one insertion fail.
    virtual void insertTrackSegment(platform::media::EditedMovie& dest, const platform::media::EditedMovie& source,
                                    std::size_t trackIndex, const platform::TimeRange& range) {
        dest.insertTrackSegment(source, trackIndex, range);
    }

    // Job thread.
    const platform::media::RegisteredComponent* ci_ = nullptr;
    std::shared_ptr<QTCocoaAtomContainer> exporterSettings_;
    const platform::media::ComponentRegistry* registry_ = nullptr;
    std::shared_ptr<ExportParameters> parameters_;
    std::weak_ptr<platform::media::EditedMovie> progressMovie_;
    std::vector<TemporaryThing> temporaryFiles_;
    std::optional<platform::Value::Dictionary> nsFileManagerLastError_;
    // Any thread.
    std::atomic<bool> isStopped_{false};
};
