#pragma once
// `initWithCompressionJob:`: a job's complete ExportParameters, filled at the moment it is queued
// from the job, its preset (`using`), its recording (`forRecording`) and a snapshot of the user
// defaults; nothing else is consulted afterwards.
//
// Threads: main thread (it reads model objects).

#include <memory>

#include "DravelServer/Job/ExportParameters.h"

namespace platform {
class UserDefaults;
}
class CompressionJob;

// The job must have its permanent identifier (the store is saved before jobs are queued).
// Failures of the preset's answers (missing settings) pass on.
std::shared_ptr<ExportParameters> exportParametersWithCompressionJob(const CompressionJob& job,
                                                                     const platform::UserDefaults& defaults);
std::shared_ptr<ExportParameters> exportParametersWithCompressionJob(const CompressionJob& job);
