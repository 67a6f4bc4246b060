#pragma once
// A job's final outcome kept on disk while the application is away: one small keyed archive per
// job in the folder "Journals" of the application's data folder, named after the job
// identifier's last path component from "CompressionJob" on ("x-coredata://U/CompressionJob/p12"
// gives "p12"). Written only by a server (atomically, always with "summary", "detail" and
// "success"), read and removed only by the application. Journals are outside input: reading
// checks size, classes and the type of each key, and a bad one raises "CorruptJournal".
//
// Threads: a Journal is used by one thread at a time; different jobs' journals are independent.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Value.h"

inline constexpr const char* kCorruptJournal = "CorruptJournal";
inline constexpr const char* kBadJournalName = "BadJournalName";

struct JournalRecord {
    std::string summary;
    std::string detail;
    bool success = false;
    bool operator==(const JournalRecord&) const = default;
};

class Journal : public Loggable<Journal> {
public:
    static constexpr const char* kClassName = "Journal";
    static constexpr std::size_t kMaximumJournalBytes = 1u << 20;

    // The folder, created (0700) with its parents when missing. Raises platform::Exception, after
    // a system-log line, when it is not a folder or when a group or other users can write to it
    // (or it is not ours), so no journal is ever written or read there.
    static std::string journalDirectory(const std::string& folderName = kServerJournalFolder);

    // The servers' journals; the application keeps the outcomes it received in its own folder.
    static constexpr const char* kServerJournalFolder = "Journals";
    static constexpr const char* kReceivedJournalFolder = "Received Outcomes";

    // Raises kBadJournalName for an identifier without "CompressionJob/<name>".
    explicit Journal(const std::string& jobIdentifier, std::string folderName = kServerJournalFolder);

    const std::string& journalName() const { return name_; }
    std::string journalPath() const;

    // Replaces any earlier journal of the job. Raises platform::Exception when it cannot be written.
    void write(const JournalRecord& record) const;
    // Raises like `journalDirectory` for a folder that cannot be used.
    bool hasJournal() const;
    // The archived dictionary, checked: raises kCorruptJournal when unreadable or of the wrong form.
    platform::Value::Dictionary journalAsDictionary() const;
    JournalRecord record() const;
    void remove() const;

    // For replay: the outcome, or none when there is no journal or it is corrupt (one log line).
    std::optional<JournalRecord> recover() const;
    // The outcomes of those jobs that have a readable journal, in the given order; a bad name or a
    // corrupt journal is logged and skipped.
    static std::vector<std::pair<std::string, JournalRecord>> recoverAll(
        const std::vector<std::string>& jobIdentifiers);

    // The journal file's name of an identifier; raises kBadJournalName.
    static std::string nameFor(const std::string& jobIdentifier);

private:
    std::string name_;        // set once
    std::string folderName_;  // set once
};
