#pragma once
// What a job must satisfy before any file is made for it: absolute destination and temporary
// paths, a destination that a movie may replace (a file or a link; a folder for a folder output)
// and that is not the source itself, a source that is a regular file (or a folder of images),
// a selection that starts inside the movie, a finite frame size within the frame-size limit and
// an output of at most ten million frames. Each failure raises "BadJob" with the reason.
//
// Threads: any; no state. Opening the source to read its length happens on the calling thread.

#include "DravelServer/Job/ExportParameters.h"

class JobChecks {
public:
    static constexpr double kMaximumOutputFrames = 10'000'000;

    // Raises "BadJob" for the first check the job fails. A source that cannot be opened as a
    // movie is left to the compressor, which reports its own reason.
    static void check(const ExportParameters& job);

    // The parts, also usable alone.
    static void checkPaths(const ExportParameters& job);
    static void checkSizes(const ExportParameters& job);
    static void checkAgainstSource(const ExportParameters& job);
};
