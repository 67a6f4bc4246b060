/*
 * Turns a job's source name, preset name and extension into a free output path, and can put an
 * empty file or folder there to hold it. `choose` reads the folder option and answers a Choice
 * that keeps the parts of the name beside the path. `chooseDestinationName` hands out just the
 * path, while `chooseAndReserve` also creates the placeholder and uses the parts to pick again
 * when the path was taken. Looking for a free name and creating it are separate steps, so a picked
 * name is held only once the exclusive creation has succeeded.
 */
#include "DestinationNameChooser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "VideoRecording.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"

using platform::Exception;

namespace {

std::mutex sharedMutex;
DestinationNameChooser* sharedChooser = nullptr;  // guarded by sharedMutex

// The size test keeps the root folder "/" intact, while "Holiday (Web)/" becomes "Holiday (Web)".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

DestinationNameChooser::DestinationNameChooser(platform::UserDefaults& defaults) : defaults_(defaults) {
    std::lock_guard guard(sharedMutex);
    if (!sharedChooser) sharedChooser = this;
}

DestinationNameChooser::~DestinationNameChooser() {
    std::lock_guard guard(sharedMutex);
    // Destroying a chooser that is not the shared one leaves the pointer alone. Once it is
    // cleared, the next chooser constructed becomes the shared one; one that already exists does
    // not move up.
    if (sharedChooser == this) sharedChooser = nullptr;
}

DestinationNameChooser* DestinationNameChooser::defaultChooser() {
    std::lock_guard guard(sharedMutex);
    return sharedChooser;
}

std::string DestinationNameChooser::safeNameComponent(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        if (c == '/' || c == '\0') c = '-';
    }
    return safe;
}

bool DestinationNameChooser::somethingIsAt(const std::string& path) {
    // `lstat` looks at a link itself, so a dangling one counts as taken. The slash at the end of a
    // folder name is cut first, because with it the system would resolve the link.
    struct stat info {};
    return ::lstat(withoutTrailingSlashes(path).c_str(), &info) == 0;
}

std::string DestinationNameChooser::baseNameOf(const std::string& sourcePath) {
    const std::string path = withoutTrailingSlashes(sourcePath);
    const auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    // A leading dot belongs to the name, so ".hidden" stays whole. Just the last extension goes:
    // "Trip.old.mov" gives "Trip.old".
    if (dot != std::string::npos && dot > 0) last.erase(dot);
    return last;
}

std::string DestinationNameChooser::pickNameToUse(const std::string& folder, const std::string& baseName,
                                                  const std::string& presetName, const std::string& extension) {
    // The parts are cleaned before they are joined, so a preset called "16/9" gives "Holiday
    // (16-9).mov" and not a path into another folder.
    const std::string base = safeNameComponent(baseName);
    const std::string preset = safeNameComponent(presetName);
    // "/" is the one extension that is not a file's: the output is a folder.
    const std::string suffix = extension == "/" ? extension : safeNameComponent(extension);
    const auto candidate = [&](int counter) {
        const std::string name = counter == 0 ? platform::format("%@ (%@)%@", base, preset, suffix)
                                              : platform::format("%@ (%@)-%d%@", base, preset, counter, suffix);
        // The name of a folder output ends in "/", which is dropped for this test but kept in the
        // returned path.
        const std::string component = withoutTrailingSlashes(name);
        if (component.empty() || component == "." || component == ".." || component == "/") {
            Exception::raise(kBadOutputName, "%@ is not a file name", name);
        }
        return joined(folder, name);
    };
    // Counter 0 is the plain name and 9999 the last one, so at most 10000 names are tried.
    for (int counter = 0; counter <= kMaximumCounter; ++counter) {
        std::string path = candidate(counter);
        if (!somethingIsAt(path)) return path;
    }
    Exception::raise(kNoFreeName, "No free name for %@ (%@) in %@ after %d tries", base, preset, folder,
                     kMaximumCounter + 1);
}

std::optional<DestinationNameChooser::Choice> DestinationNameChooser::choose(const CompressionJob& job) {
    const auto recording = job.forRecording();
    const auto preset = job.usingPreset();
    if (!recording || !preset) return std::nullopt;
    Choice choice;
    const std::string source = recording->filename();
    const auto slash = source.rfind('/');
    const std::string sourceFolder = slash == std::string::npos ? std::string(".") : source.substr(0, slash);
    choice.baseName = baseNameOf(source);
    choice.presetName = preset->name();
    choice.extension = preset->defaultMovieExtension();
    const std::int64_t option = defaults_.integerForKey("creationDirectoryOption");
    if (option == 0 || option == 1) {
        choice.folder = sourceFolder;
        // The proposal for the sheet is a free name too, so accepting it unchanged replaces
        // nothing that was there when it was picked.
        const std::string proposed = pickNameToUse(choice.folder, choice.baseName, choice.presetName, choice.extension);
        if (option == 1) {
            choice.path = proposed;
            choice.pickedByUs = true;
            return choice;
        }
        // Without a sheet nobody can be asked, and the answer is none, as for a cancelled sheet or
        // an empty path.
        if (!saveSheet_) return std::nullopt;
        const auto chosen =
            saveSheet_(platform::format("Process %@ using %@", choice.baseName, choice.presetName), proposed);
        if (!chosen || chosen->empty()) return std::nullopt;
        // `pickedByUs` stays false here, which tells `chooseAndReserve` never to swap the user's
        // path for another name.
        choice.path = *chosen;
        return choice;
    }
    if (option == 2) {
        choice.folder = defaults_.stringForKey("creationDirectory");
        struct stat info {};
        // `stat` follows links, so a link to a folder is accepted as the destination folder.
        if (choice.folder.empty() || ::stat(choice.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            log("Destination %@ doesn't exist - aborted", choice.folder);
            return std::nullopt;
        }
        choice.path = pickNameToUse(choice.folder, choice.baseName, choice.presetName, choice.extension);
        choice.pickedByUs = true;
        return choice;
    }
    return std::nullopt;
}

std::optional<std::string> DestinationNameChooser::chooseDestinationName(const CompressionJob& job) {
    auto choice = choose(job);
    if (!choice) return std::nullopt;
    return choice->path;
}

bool DestinationNameChooser::createPlaceholder(const std::string& path, bool outputIsAFile) {
    const std::string target = withoutTrailingSlashes(path);
    if (outputIsAFile) {
        // O_EXCL also refuses a link, dangling or not: only a file made here is the job's.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    } else if (::mkdir(target.c_str(), 0755) == 0) {
        return true;
    }
    // `errno` still belongs to the failed `open` or `mkdir`. EEXIST is an ordinary answer that the
    // caller handles; another error, such as a missing parent folder or no permission, would not
    // go away with a new name and is raised.
    if (errno == EEXIST) return false;
    Exception::raise(kNoDestinationFile, "Unable to create destination file %@: %@", path, std::strerror(errno));
}

std::optional<ReservedDestination> DestinationNameChooser::chooseAndReserve(const CompressionJob& job,
                                                                            bool outputIsAFile) {
    auto choice = choose(job);
    if (!choice) return std::nullopt;
    for (int attempt = 0;; ++attempt) {
        if (createPlaceholder(choice->path, outputIsAFile)) return ReservedDestination{choice->path, true};
        if (!choice->pickedByUs) {
            // The user chose to overwrite what is there: it stays as it is and is not the job's.
            return ReservedDestination{choice->path, false};
        }
        // Attempts count from 0, so the 10000th lost name raises instead of looping on.
        if (attempt >= kMaximumCounter) {
            Exception::raise(kNoFreeName, "No free name for %@ could be reserved", choice->path);
        }
        // Taken since it was picked (another process): pick again.
        choice->path = pickNameToUse(choice->folder, choice->baseName, choice->presetName, choice->extension);
    }
}
