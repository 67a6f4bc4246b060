/*
 * Creates log entries and keeps a recording's lastLogEntry in step when an entry is detached from
 * it. Key-based access answers statusIcon and didFail from the success attribute and sends
 * recording through setRecording, so both ways of setting it follow the same rule. Other keys go
 * to the base class.
 */
#include "LogEntry.h"

#include "CompressionPreset.h"
#include "ModelSchema.h"
#include "foundation/Exception.h"
#include "store/ManagedObjectContext.h"

using platform::Value;

LogEntry::Ref LogEntry::logEntryWithSummary(const std::string& summary, const ManagedObject::Ref& recording,
                                            const std::shared_ptr<CompressionPreset>& preset) {
    // Checked before the insert, so a refused call leaves no half-made entry in the context.
    if (!recording || !recording->managedObjectContext()) {
        platform::Exception::raise(platform::kInvalidArgumentException, "A log entry needs a recording in a context");
    }
    auto entry = recording->managedObjectContext()->insertNewObjectAs<LogEntry>(kLogEntryEntity);
    // The qualified calls go straight to the base setter, past this class's key dispatch.
    entry->ManagedObject::setValueForKey(platform::Date::now(), "timestamp");
    entry->ManagedObject::setValueForKey(summary, "summary");
    entry->setRecording(recording);
    entry->setToOne("preset", preset);
    recording->setToOne("lastLogEntry", entry);
    return entry;
}

Value LogEntry::valueForKey(std::string_view key) const {
    if (key == "statusIcon") return statusIcon();
    if (key == "didFail") return didFail();
    return ManagedObject::valueForKey(key);
}

void LogEntry::setValueForKey(const Value& value, std::string_view key) {
    // Both keys are computed from success, so writing them is ignored rather than raised as an
    // error.
    if (key == "statusIcon" || key == "didFail") return;
    if (key == "recording") {
        const auto recording = value.isNull() ? nullptr : value.objectAs<ManagedObject>();
        if (!value.isNull() && !recording) {
            platform::Exception::raise(platform::kInvalidArgumentException, "LogEntry.recording takes a recording");
        }
        return setRecording(recording);
    }
    ManagedObject::setValueForKey(value, key);
}

std::string LogEntry::summary() const {
    const Value& value = primitiveValue("summary");
    return value.isString() ? value.stringValue() : std::string();
}

std::string LogEntry::detail() const {
    const Value& value = primitiveValue("detail");
    return value.isString() ? value.stringValue() : std::string();
}

bool LogEntry::success() const {
    return primitiveValue("success").boolValue();
}
platform::Date LogEntry::timestamp() const {
    return primitiveValue("timestamp").dateValue();
}
std::shared_ptr<CompressionPreset> LogEntry::preset() const {
    return toOneAs<CompressionPreset>("preset");
}

void LogEntry::setRecording(const ManagedObject::Ref& recording) {
    // This has to run before the link is cleared below, because afterwards toOne("recording")
    // could no longer find the recording to update. An entry that is not the recording's last one
    // leaves lastLogEntry alone.
    if (!recording) {
        const auto current = toOne("recording");
        if (current && current->toOne("lastLogEntry").get() == this) {
            current->setToOne("lastLogEntry", nullptr);
            log("Disassociating from the recording");
        }
    }
    setToOne("recording", recording);
}
