#pragma once
// Export through a named export component of the registry (MPEG-4, M4V, 3GPP, AVI, AIFF, WAVE,
// an image sequence into a folder, ...). When the job needs effects, scaling or an aspect change,
// the frame-by-frame compressor first writes an intermediate movie, which is then exported.
//
// Threads: as OldQTRecompressor; `stop` also stops the pre-pass compressor (under icmMutex_).

#include <functional>
#include <mutex>

#include "DravelServer/Job/ChosenCompressor.h"
#include "DravelServer/Job/OldQTRecompressor.h"

class SpecialistRecompressor : public OldQTRecompressor {
public:
    static constexpr const char* kClassName = "SpecialistRecompressor";

    explicit SpecialistRecompressor(std::function<ChosenCompressor()> frameByFrame);
    ~SpecialistRecompressor() override;

    std::string className() const override { return kClassName; }

    std::shared_ptr<MovieVars> recompressMovie(std::shared_ptr<ExportParameters> parameters,
                                               std::shared_ptr<ClientOperations> client);
    void stop() override;
    // "M4V " only: keeps the old proportions inside the new box of a small output.
    void fixAspectRatio(std::int32_t oldWidth, std::int32_t oldHeight) override;
    // Lets tests set the output size the aspect fix works on.
    void setNewSize(std::int32_t width, std::int32_t height) {
        newWidth_ = width;
        newHeight_ = height;
    }

protected:
    void openExporter(bool includeVideo) override;

private:
    std::function<ChosenCompressor()> frameByFrame_;  // set once
    std::mutex icmMutex_;                             // guards icm_ against a concurrent stop
    ChosenCompressor icm_;
};
