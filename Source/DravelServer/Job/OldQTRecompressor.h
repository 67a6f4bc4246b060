#pragma once
// The whole-movie path: the source is converted in one call through a movie exporter (the plain
// QuickTime movie exporter here; a named one in SpecialistRecompressor), with the crop as the
// source's clip rectangle and the scaling as its box. Effects are not applied on this path.
// Tracks copied unchanged are merged in afterwards, which leaves the result to be flattened.
//
// Threads: the job thread; `stop` from another thread only sets the stopped flag, which the
// export's progress reads.

#include <memory>
#include <optional>

#include "DravelServer/Engine/BaseCompressor.h"
#include "media/MovieExporter.h"

class OldQTRecompressor : public BaseCompressor {
public:
    static constexpr const char* kClassName = "OldQTRecompressor";

    std::string className() const override { return kClassName; }

    // The conversion; answers the result (none without video settings).
    std::shared_ptr<MovieVars> recompressMovie(std::shared_ptr<ExportParameters> parameters,
                                               std::shared_ptr<ClientOperations> client);
    void recompress(std::shared_ptr<ExportParameters> parameters, std::shared_ptr<ClientOperations> client) override {
        resultMovie_ = recompressMovie(std::move(parameters), std::move(client));
    }
    const std::shared_ptr<MovieVars>& resultMovie() const { return resultMovie_; }

    // The crop of the parameters as a clip rectangle of the source, in the toolbox's top-down
    // rectangle (none without a crop).
    void setCropRegion();
    void scaleMovie();
    virtual void fixAspectRatio(std::int32_t oldWidth, std::int32_t oldHeight);
    const std::optional<QTRect>& clipRect() const { return clipRect_; }
    // The export settings made from the exporter's settings container and the clip and box.
    platform::media::MovieExportSettings exportSettings() const;

    int movieProgressProc(int message, int operation, std::int32_t percent) override;

protected:
    // The exporter the conversion writes with, and its settings.
    virtual void openExporter(bool includeVideo) { openExporterComponent(includeVideo); }
    std::shared_ptr<MovieVars> convert();

    // Job thread.
    std::optional<QTRect> clipRect_;
    std::shared_ptr<MovieVars> resultMovie_;
};
