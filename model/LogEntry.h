#pragma once
// The recorded outcome of one finished or failed job for a recording: summary, detail, success
// and the time it was made. The newest entry of a recording is its `lastLogEntry`.
//
// Threads: main thread, like its context.

#include <memory>
#include <string>

#include "KVDCommonTiger/Logging.h"
#include "store/ManagedObject.h"

class CompressionPreset;

inline constexpr const char* kStatusFailedImage = "status-failed.tiff";
inline constexpr const char* kStatusAvailableImage = "status-available.tiff";

class LogEntry : public platform::store::ManagedObject, public Loggable<LogEntry> {
public:
    using Ref = std::shared_ptr<LogEntry>;

    // `logEntryWithSummary:recording:preset:`: a new entry in the recording's context, stamped
    // now, which becomes the recording's `lastLogEntry`. The preset may be null.
    static Ref logEntryWithSummary(const std::string& summary, const platform::store::ManagedObject::Ref& recording,
                                   const std::shared_ptr<CompressionPreset>& preset);

    void setValueForKey(const platform::Value& value, std::string_view key) override;
    platform::Value valueForKey(std::string_view key) const override;

    std::string summary() const;
    std::string detail() const;
    bool success() const;
    bool didFail() const { return !success(); }
    platform::Date timestamp() const;
    platform::store::ManagedObject::Ref recording() const { return toOne("recording"); }
    // Detaching (null) an entry that is its recording's last one clears that `lastLogEntry`.
    void setRecording(const platform::store::ManagedObject::Ref& recording);
    std::shared_ptr<CompressionPreset> preset() const;
    // The name of the status image.
    std::string statusIcon() const { return didFail() ? kStatusFailedImage : kStatusAvailableImage; }
};
