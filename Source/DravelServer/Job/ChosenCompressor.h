#pragma once
// The compressor chosen for one job and how compressors are made: shared by the runner, which
// chooses, and the specialist exporter, which runs a frame-by-frame pre-pass of its own.

#include <functional>
#include <memory>

#include "DravelServer/Engine/BaseCompressor.h"
#include "DravelServer/Job/ClientOperations.h"
#include "DravelServer/Job/ExportParameters.h"

// A compressor chosen for one job and the call that runs it, answering its result movie (none
// when it wrote nothing).
struct ChosenCompressor {
    using Run =
        std::function<std::shared_ptr<MovieVars>(std::shared_ptr<ExportParameters>, std::shared_ptr<ClientOperations>)>;
    std::unique_ptr<BaseCompressor> compressor;
    Run run;
};

// How compressors are made; the frame-by-frame one comes from its own module.
struct CompressorFactories {
    std::function<ChosenCompressor()> frameByFrame;
};
