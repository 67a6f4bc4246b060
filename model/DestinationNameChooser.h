#pragma once
// Where a new job's output goes and what it is called: the source's base name, a blank, the
// preset's name in parentheses and the exporter's extension ("Holiday (Web).mov"), with a counter
// on collision ("Holiday (Web)-1.mov", ...). The user default `creationDirectoryOption` picks the
// folder: 0 ask with a save sheet (proposing the name in the source's folder), 1 the source's
// folder, 2 the folder in `creationDirectory`.
//
// Names stay one path component: separators and NUL in the preset name and extension are
// replaced, "." and ".." are refused. A name is free only when nothing, not even a dangling link,
// is at its path; the counter is bounded. Reserving creates the placeholder exclusively, so two
// jobs never get one path; a path the user chose to overwrite is kept as it is and is not the job's.
//
// Threads: main thread. The shared chooser's lock is held around choosing and reserving, so two
// names are never chosen at once within the process.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "KVDCommonTiger/Logging.h"

namespace platform {
class UserDefaults;
}
class CompressionJob;

inline constexpr const char* kNoFreeName = "NoFreeName";
inline constexpr const char* kBadOutputName = "BadOutputName";
inline constexpr const char* kNoDestinationFile = "NoFile";

// A reserved output path and whether the job created what is there.
struct ReservedDestination {
    std::string path;
    bool createdByJob = false;
};

class DestinationNameChooser : public Loggable<DestinationNameChooser> {
public:
    static constexpr const char* kClassName = "DestinationNameChooser";
    static constexpr int kMaximumCounter = 9999;
    // The save sheet: title and proposed path in, the chosen path or none (cancelled) out.
    using SaveSheet = std::function<std::optional<std::string>(const std::string& title, const std::string& proposed)>;

    // The first chooser made becomes the shared one until it is destroyed.
    explicit DestinationNameChooser(platform::UserDefaults& defaults);
    ~DestinationNameChooser();
    DestinationNameChooser(const DestinationNameChooser&) = delete;
    DestinationNameChooser& operator=(const DestinationNameChooser&) = delete;
    static DestinationNameChooser* defaultChooser();

    void setSaveSheet(SaveSheet sheet) { saveSheet_ = std::move(sheet); }
    std::mutex& chooserLock() { return lock_; }

    // The text made one safe path component: '/' and NUL become '-'.
    static std::string safeNameComponent(std::string_view text);
    // The first free path "<folder>/<base> (<preset>)<extension>", then with "-1", "-2", ...
    // Raises kBadOutputName for a name that is not one component, kNoFreeName past the counter's end.
    static std::string pickNameToUse(const std::string& folder, const std::string& baseName,
                                     const std::string& presetName, const std::string& extension);
    // Something, a dangling link included, is at the path.
    static bool somethingIsAt(const std::string& path);
    // The base name of a source: its last component without the extension.
    static std::string baseNameOf(const std::string& sourcePath);

    // The output path for the job, or none (see the options above).
    std::optional<std::string> chooseDestinationName(const CompressionJob& job);
    // Chooses and reserves: a placeholder file (or folder, `outputIsAFile` NO) made exclusively.
    // A picked name taken meanwhile is picked again; a path the user chose that exists is kept.
    std::optional<ReservedDestination> chooseAndReserve(const CompressionJob& job, bool outputIsAFile);
    // Creates the placeholder exclusively: true when made, false when something is there already.
    // Raises kNoDestinationFile when it cannot be made for another reason.
    static bool createPlaceholder(const std::string& path, bool outputIsAFile);

private:
    struct Choice {
        std::string path;
        bool pickedByUs = false;
        std::string folder, baseName, presetName, extension;
    };
    std::optional<Choice> choose(const CompressionJob& job);

    platform::UserDefaults& defaults_;
    SaveSheet saveSheet_;
    std::mutex lock_;
};
