/*
 * Keeps a job's outcome in a small file, so that it can be read back later from the job's
 * identifier alone. The identifier's last component becomes the file name inside a folder that
 * must belong to this user. write stores summary, detail and success as a keyed archive, and
 * record reads them back after checking their types. recover and recoverAll are the tolerant way
 * in: they log an unreadable journal and go on, where the other calls raise.
 */
#include "DravelServer/Queue/Journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

using platform::Exception;
using platform::Value;

namespace {

constexpr std::string_view kEntityName = "CompressionJob";

// The last path component of the identifier from the entity name on, checked to be a plain name.
std::string nameFromIdentifier(const std::string& identifier) {
    // An identifier ending in CompressionJob/p12/ loses its trailing slash and gives p12. One
    // ending in CompressionJob alone has no slash left to split at, gives an empty name and is
    // refused.
    const auto start = identifier.find(kEntityName);
    if (start == std::string::npos) {
        Exception::raise(kBadJournalName, "Job identifier %@ has no %@ in it", identifier, kEntityName);
    }
    std::string_view rest(identifier);
    rest.remove_prefix(start);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // The name is joined to the folder path as it is, so it must not lead elsewhere. The two dot
    // names consist of permitted characters and need their own test. A name of 128 characters
    // passes, one of 129 raises.
    const bool plain = !name.empty() && name.size() <= 128 && name != "." && name != ".." &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
                           std::string_view::npos;
    if (!plain) Exception::raise(kBadJournalName, "Job identifier %@ does not name a journal", identifier);
    return std::string(name);
}

}  // namespace

// Makes the folder if needed and checks it on each call, raising instead of returning a path that
// fails a check.
std::string Journal::journalDirectory(const std::string& folderName) {
    const std::string folder = platform::paths::applicationSupportDirectory() + "/" + folderName;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is refused even if it leads to a folder.
    // If nothing exists yet, the call fails and creation follows.
    if (::lstat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        systemLog("*** Journal location exists - but it's a file?! - %@", folder);
        Exception::raise(platform::kFileHandleOperationException, "The journal location %@ is not a folder", folder);
    }
    // The second lstat also refills info for a folder just made, which the owner and mode test
    // below relies on.
    if (!platform::paths::createDirectoryWithParents(folder, 0700) || ::lstat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        Exception::raise(platform::kFileHandleOperationException, "Cannot make the journal folder %@", folder);
    }
    // Outcomes are read back as facts about the user's jobs: never from where others can write.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        systemLog("*** Journal folder %@ can be changed by other users (owner %u, mode %o) - not used", folder,
                  static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777));
        Exception::raise(platform::kFileHandleOperationException, "The journal folder %@ can be changed by other users",
                         folder);
    }
    return folder;
}

std::string Journal::nameFor(const std::string& jobIdentifier) {
    return nameFromIdentifier(jobIdentifier);
}

// Raises for an identifier that yields no plain name, so an existing Journal has a usable file
// name. The folder is not touched until a path is needed.
Journal::Journal(const std::string& jobIdentifier, std::string folderName)
    : name_(nameFromIdentifier(jobIdentifier)), folderName_(std::move(folderName)) {
    logMessage(kLoggingDebug, "Created Journal for ID: %@", name_);
}

std::string Journal::journalPath() const {
    return journalDirectory(folderName_) + "/" + name_;
}

void Journal::write(const JournalRecord& record) const {
    const std::string path = journalPath();
    logMessage(kLoggingDebug, "Writing journal to %@", path);
    // All three keys always, so an outcome can never read back as a success it was not.
    const Value::Dictionary dictionary = {
        {"summary", record.summary}, {"detail", record.detail}, {"success", record.success}};
    const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(Value(dictionary));
    platform::writeFileAtomically(path, bytes, 0600);
}

// Not a pure query: journalPath may create the folder, and raises if the folder is refused.
bool Journal::hasJournal() const {
    struct stat info {};
    return ::stat(journalPath().c_str(), &info) == 0;
}

Value::Dictionary Journal::journalAsDictionary() const {
    // Resolved outside the try, so a folder problem keeps its own exception instead of being
    // reported as a corrupt journal.
    const std::string path = journalPath();
    logMessage(kLoggingDebug, "Reading journal from %@", path);
    Value root;
    try {
        const std::string text = platform::readFile(path, kMaximumJournalBytes);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        // The file may hold anything, so size, nesting and object count are bounded before it is
        // decoded. A valid journal is one flat dictionary with three entries.
        platform::ArchiveLimits limits;
        limits.maximumBytes = kMaximumJournalBytes;
        limits.maximumDepth = 16;
        limits.maximumObjects = 64;
        root = platform::KeyedUnarchiver::unarchiveRootObject(bytes, {}, limits);
    } catch (const Exception& e) {
        Exception::raise(kCorruptJournal, "Journal %@ cannot be read: %@", path, e.reason());
    }
    // record converts these values without further tests, so a missing key or a wrong type has to
    // be caught here. Additional keys are accepted.
    if (!root.isDictionary() || !root["summary"].isString() || !root["detail"].isString() ||
        !root["success"].isNumber()) {
        Exception::raise(kCorruptJournal, "Journal %@ does not hold a summary, a detail and a success", path);
    }
    return root.dictionaryValue();
}

JournalRecord Journal::record() const {
    const Value dictionary(journalAsDictionary());
    return {dictionary["summary"].stringValue(), dictionary["detail"].stringValue(), dictionary["success"].boolValue()};
}

// The result of unlink is ignored, so removing a journal that does not exist is no error. A
// refused folder still raises.
void Journal::remove() const {
    ::unlink(journalPath().c_str());
}

std::optional<JournalRecord> Journal::recover() const {
    // Outside the try, so a folder failure reaches the caller. An empty result therefore means
    // that the journal is absent or unreadable, and an unreadable file stays in place.
    if (!hasJournal()) return std::nullopt;
    try {
        return record();
    } catch (const Exception& e) {
        systemLog("*** Skipping journal %@: %@", name_, e.reason());
        return std::nullopt;
    }
}

std::vector<std::pair<std::string, JournalRecord>> Journal::recoverAll(const std::vector<std::string>& jobIdentifiers) {
    std::vector<std::pair<std::string, JournalRecord>> outcomes;
    for (const auto& identifier : jobIdentifiers) {
        // Covers the constructor too, so one malformed identifier costs only its own entry. If the
        // second of three jobs has no journal, the result holds the first and third, in that
        // order.
        try {
            if (auto record = Journal(identifier).recover()) outcomes.emplace_back(identifier, std::move(*record));
        } catch (const Exception& e) {
            systemLog("*** Skipping journal of %@: %@", identifier, e.reason());
        }
    }
    return outcomes;
}
