/*
 * Common ground for compression jobs: it tracks temporary files, copies the selected part of a
 * movie's tracks into another movie, and opens the exporter with checked settings. Things
 * registered as temporary are removed in the destructor unless the parameters ask to keep them.
 * openExporterComponent finds the component first and then builds and checks the settings against
 * it, turning the failures it catches into "NoExporter". Progress calls pass through
 * progressProcedure, which answers with the cancel code once the job is stopped.
 */
#include "DravelServer/Engine/AudioOrVideoCompressor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "KVDCommonTiger/NameForTempFile.h"
#include "KVDCommonTiger/OwnedTemporaryNames.h"
#include "KVDCommonTiger/StringAdditions.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/ExporterSettings.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "media/MediaTime.h"

namespace {

using platform::Time;
using platform::TimeRange;

// The application's process name; any other process is a server that carries the job's values.
constexpr const char* kApplicationProcessName = "Pellux";

}  // namespace

AudioOrVideoCompressor::AudioOrVideoCompressor() = default;

AudioOrVideoCompressor::~AudioOrVideoCompressor() {
    nsFileManagerLastError_.reset();
    // An exception leaving a destructor would end the process, so a failed removal is only logged
    // and the remaining clean-up still runs.
    try {
        removeTemporaryFiles();
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
    }
    temporaryFiles_.clear();
    cleanupExporterComponent();
    cleanupProgressUPP();
}

void AudioOrVideoCompressor::registerTemporaryThing(TemporaryThing thing) {
    // A thing already in the list is not added again, so registering twice leads to one removal.
    // Movies compare by pointer, so two MovieVars objects for the same path count as two things.
    if (std::find(temporaryFiles_.begin(), temporaryFiles_.end(), thing) == temporaryFiles_.end())
        temporaryFiles_.push_back(std::move(thing));
}

void AudioOrVideoCompressor::removeTemporaryFiles() {
    // Without parameters the files are removed. In the keeping case the list is left alone here;
    // the destructor then clears it, and the files stay on disk.
    if (parameters_ && parameters_->dontRemoveTemporaryFiles()) {
        logMessage(kLoggingDebug, "Temporary files not removed - suppport mode");
        return;
    }
    for (const TemporaryThing& thing : temporaryFiles_) {
        if (const auto* holder = std::get_if<std::shared_ptr<MovieVars>>(&thing)) {
            if (!*holder) {
                log("Nothing done with %@ - don't know what to do with it", std::string("(null)"));
                continue;
            }
            log("Removing temporary movie %@", (*holder)->pathToMovie());
            (*holder)->removeMovieFromDisk();
        } else {
            const std::string& path = std::get<std::string>(thing);
            log("Removing temporary file %@", path);
            std::error_code ignored;
            // The error_code overload reports failure without throwing, so a file that is already
            // gone does not keep the later entries from being removed.
            std::filesystem::remove(path, ignored);
        }
    }
}

std::string AudioOrVideoCompressor::tempName(const std::string& prefix) const {
    std::string folder;
    if (platform::programName() == kApplicationProcessName)
        folder = platform::UserDefaults::standardUserDefaults().stringForKey("temporaryFileLocation");
    else if (parameters_)
        folder = parameters_->temporaryFileLocation();
    folder = platform::paths::expandTilde(folder);
    struct stat info {};
    // An empty setting, which is also what a server without parameters has, and any path stat
    // cannot read take the standard folder. A path that exists but is no directory gets there
    // through the next branch.
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0) {
        const std::string fallback = platform::paths::temporaryDirectory();
        logMessage(kLoggingVideo, "Temporary folder %@ doesn't exist, defatulting to standard temporary location of %@",
                   folder, fallback);
        folder = fallback;
    } else if (!S_ISDIR(info.st_mode)) {
        const std::string fallback = platform::paths::temporaryDirectory();
        logMessage(kLoggingVideo, "%@ exists but isn't a folder - defaulting to %@", folder, fallback);
        folder = fallback;
    }
    // Marked as this process's, so that the files of a server that was killed can be told apart.
    return FileManager::defaultManager().nameForTempFile(folder, ownedTemporaryPrefix(prefix));
}

std::shared_ptr<MovieVars> AudioOrVideoCompressor::createNewMovie(const std::string& path) const {
    return std::shared_ptr<MovieVars>(MovieVars::allocNewMovie(path));
}

bool AudioOrVideoCompressor::copyTracksFromTo(const MovieVars::Movie& source, const MovieVars::Movie& dest,
                                              const ExportParameters* handler, int* trackCount) {
    // Zeroed first, so the early returns for a null movie report no copied tracks.
    if (trackCount) *trackCount = 0;
    if (!source) {
        logMessage(kLoggingVideo, "Didn't copy any tracks. Source movie is null");
        return false;
    }
    if (!dest) {
        logMessage(kLoggingVideo, "Didn't copy any tracks. Dest movie is null");
        return false;
    }
    const TimeRange selection = parameters_ ? parameters_->selection() : TimeRange{};
    const std::int32_t scale = source->timeScale();
    int copied = 0;
    bool failed = false;  // any video or sound track that could not be copied
    for (std::size_t t = 0; t < source->trackCount(); ++t) {
        const platform::media::Track& track = source->track(t);
        const OSType mediaType = track.mediaType();
        if (handler && !handler->shouldConvertTrackOfType(mediaType)) continue;
        // The selection in the source's own time scale, never compared as raw numbers.
        const Time trackDuration = platform::media::convertTime(track.duration(), scale);
        Time start{0, scale, 0}, length = trackDuration;
        // The selection counts only with a positive duration and valid time scales; otherwise the
        // whole track is inserted from 0.
        if (selection.duration.value > 0 && selection.duration.scale > 0 && selection.start.scale > 0) {
            const std::int64_t a =
                std::max<std::int64_t>(0, platform::media::convertTime(selection.start, scale).value);
            const std::int64_t b = platform::media::convertTime(platform::media::timeRangeEnd(selection), scale).value;
            // Both ends are clamped to the track, and hi is never below lo, so the length cannot
            // be negative. At scale 600 with a track of 6000, a selection of 5 s from 8 s gives a
            // = 4800 and b = 7800, so 1200 units are inserted from 4800. Starting at 12 s instead,
            // lo and hi are both 6000 and the length is 0.
            const std::int64_t lo = std::min(a, trackDuration.value),
                               hi = std::max(lo, std::min(b, trackDuration.value));
            start = Time{lo, scale, 0};
            length = Time{hi - lo, scale, 0};
            logMessage(kLoggingVideo, "Inserting %@, from %ld to %ld (clipped)", osTypeToString(mediaType),
                       static_cast<long>(start.value), static_cast<long>(length.value));
        }
        if (length.value == 0)
            logMessage(kLoggingVideo, "Probably going to be a problem here - got duration 0 for track");
        // Each track is tried on its own: a failure is logged and the loop goes on to the next.
        // Only a failed video or sound track makes the whole copy fail; another type is just left
        // out of the count.
        try {
            insertTrackSegment(*dest, *source, t, TimeRange{start, length});
            ++copied;
        } catch (const platform::Exception& e) {
            log("%@", e.reason());
            log("Error inserting track segment. selectionTime %ld, selectionDuration %ld, track %d",
                static_cast<long>(start.value), static_cast<long>(length.value), static_cast<int>(t + 1));
            if (mediaType == fourCharCode("vide") || mediaType == fourCharCode("soun")) failed = true;
        }
        // The destination now refers to other files.
        if (parameters_) parameters_->setMustBeFlattened(true);
    }
    // Written before the failure check, so a false result can come with a count above 0: the
    // tracks already inserted stay in the destination.
    if (trackCount) *trackCount = copied;
    if (failed) {
        log("unable to copy track data, %ld (0x%x)", -2010L, static_cast<unsigned>(-2010));
        return false;
    }
    return true;
}

void AudioOrVideoCompressor::openExporterComponent(bool includeVideo) {
    const platform::media::ComponentRegistry& registry =
        registry_ ? *registry_ : platform::media::ComponentRegistry::shared();
    ci_ = registry.findNext({fourCharCode("spit"), fourCharCode("MooV"), 0, 0, 0}, nullptr);
    // Must come before the settings step, which skips its check against the exporter when ci_ is
    // null.
    if (!ci_) platform::Exception::raise("NoExporter", "Could not open the movie exporter (err %d)", -2003);
    setupComponentSettings(includeVideo);
}

void AudioOrVideoCompressor::cleanupExporterComponent() {
    ci_ = nullptr;
    exporterSettings_.reset();
}

std::shared_ptr<QTCocoaAtomContainer> AudioOrVideoCompressor::getSettingsAtomContainer(bool includeVideo) {
    // parameters_ is dereferenced without a test, so it must be set before openExporterComponent
    // is called.
    return parameters_->constructFullQTAtomContainer(includeVideo);
}

void AudioOrVideoCompressor::setupComponentSettings(bool includeVideo) {
    std::shared_ptr<QTCocoaAtomContainer> settings;
    try {
        settings = getSettingsAtomContainer(includeVideo);
    } catch (const platform::Exception& e) {
        log("%@", e.reason());
        // Raised again under the name used for a missing exporter, so a caller of
        // openExporterComponent can handle both cases alike.
        platform::Exception::raise("NoExporter", "Could not setup the movie exporter: %@", e.reason());
    }
    // Applying the container to the exporter: its codecs and options are checked against what
    // the exporter's muxer takes; the exporter uses what readExporterSettings accepted.
    if (settings && ci_) {
        try {
            readExporterSettings(*settings, *ci_, defaultExporterSettings(*ci_));
        } catch (const ErrorException& e) {
            log("%@", e.reason());
            platform::Exception::raise("NoExporter", "Could not setup the movie exporter (err %d)",
                                       static_cast<int>(e.error().code()));
        }
    }
    // Stored only once the check has passed; a refused container leaves exporterSettings_ as it
    // was. A null container skips the check and is stored as null.
    exporterSettings_ = std::move(settings);
    logMessage(kLoggingDebug, "Setup export settings on exporter component, err %d", 0);
}

void AudioOrVideoCompressor::setupProgressUPP(const MovieVars::Movie& movie) {
    // Ends the previous progress set-up before the new movie is taken, so repeated calls do not
    // pile up.
    cleanupProgressUPP();
    progressMovie_ = movie;
}

int AudioOrVideoCompressor::progressProcedure(int message, int operation, std::int32_t percent) {
    // The stop test comes before movieProgressProc, so a stopped job answers with the cancel code
    // whatever that method would return.
    if (isStopped()) return kUserCanceledErr;
    return movieProgressProc(message, operation, percent);
}

int AudioOrVideoCompressor::movieProgressProc(int, int, std::int32_t) {
    return 0;
}

bool AudioOrVideoCompressor::fileManagerShouldProceedAfterError(const platform::Value::Dictionary& error) {
    logMessage(kLoggingDebug, "Received error %@", platform::Value(error).description());
    // Keeps only the latest error, replacing an earlier one; the false answer tells the file
    // operation not to go on.
    nsFileManagerLastError_ = error;
    return false;
}
