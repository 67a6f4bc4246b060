/*
 * Turns a preset name and a block of bytes into a finished file in a folder. The name is cleaned
 * first. The bytes are then written to a temporary file beside the target, given their final mode
 * and flushed, and only after that linked to the first name not yet taken. The temporary is
 * unlinked on success and on each failure that follows its creation. Failures surface as
 * exceptions whose text comes from errno.
 */
#include "PresetEditor/PresetSettingsDump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/Format.h"

namespace PresetSettingsDump {

namespace {

// Counts bytes, not characters: 200 ASCII letters fit, but only 66 three-byte characters. This
// leaves room for a number and the suffix after the name.
constexpr std::size_t kMaximumNameBytes = 200;
constexpr int kMaximumAttempts = 10000;

// Never returns. The reason text is taken from errno as it stands on entry.
[[noreturn]] void raiseErrno(const std::string& what, const std::string& path) {
    platform::Exception::raise("NSFileHandleOperationException", "%@ %@: %@", what, path,
                               std::string(std::strerror(errno)));
}

// The length of the UTF-8 sequence starting with `lead`, 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are refused.
    if ((lead & 0xE0) == 0xC0) return lead >= 0xC2 ? 2 : 0;
    if ((lead & 0xF0) == 0xE0) return 3;
    // Leads above 0xF4 would encode values past U+10FFFF.
    if ((lead & 0xF8) == 0xF0) return lead <= 0xF4 ? 4 : 0;
    return 0;
}

// Owns one descriptor and closes it on every way out, exceptions included. A negative value means
// nothing is owned. Copying is disabled because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

// Walks the name one UTF-8 sequence at a time, then trims both ends. For example, "../a/b" first
// becomes "..-a-b" and ends as "-a-b", while "..." is trimmed to nothing and becomes "Preset".
std::string sanitisedFileName(std::string_view presetName) {
    std::string name;
    for (std::size_t i = 0; i < presetName.size();) {
        const auto lead = static_cast<unsigned char>(presetName[i]);
        std::size_t length = sequenceLength(lead);
        // The length test comes first, so the continuation loop cannot read past the end when a
        // sequence is cut short.
        bool valid = length > 0 && i + length <= presetName.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(presetName[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) {
            name += '-';  // a stray byte of some other encoding
            // Only one byte is skipped, so a valid character right after the stray byte is still
            // kept.
            ++i;
            continue;
        }
        if (length == 1 && (lead < 0x20 || lead == 0x7F || lead == '/' || lead == '\\')) {
            name += '-';
        } else {
            // A character that would cross the limit is dropped whole: with 199 bytes held, a
            // two-byte one ends the name.
            if (name.size() + length > kMaximumNameBytes) break;
            name.append(presetName.substr(i, length));
        }
        i += length;
    }
    // No hidden files and no "." or ".."; no surrounding blanks either.
    const auto first = name.find_first_not_of(". \t");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    return name.empty() ? std::string("Preset") : name;
}

std::string writeToFreeFile(const std::string& folder, std::string_view presetName, std::string_view suffix,
                            std::span<const std::uint8_t> bytes) {
    const std::string base = sanitisedFileName(presetName);
    // The bytes go into a private temporary of the same folder first, so a name appears only
    // with the whole file behind it.
    std::string temporary = folder + "/.pellux-dump-XXXXXX";
    // mkstemp replaces the X's in the string itself, so from here on the variable holds the real
    // path that cleanUp unlinks.
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) raiseErrno("Unable to write into", folder);
    const auto cleanUp = [&] { ::unlink(temporary.c_str()); };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too; otherwise the loop would never advance.
        if (n <= 0) {
            cleanUp();
            raiseErrno("Unable to write", temporary);
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file readable by its owner only, hence the mode change. The flush must
    // precede the link, so that the name never appears before its contents are on disk. release()
    // keeps the destructor from closing the descriptor a second time.
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        cleanUp();
        raiseErrno("Unable to finish", temporary);
    }
    for (int number = 1; number <= kMaximumAttempts; ++number) {
        // The first try has no number: "Clip.video-settings", then "Clip2.video-settings", and so
        // on.
        const std::string candidate = number == 1
                                          ? folder + "/" + base + std::string(suffix)
                                          : platform::format("%@/%@%d%@", folder, base, number, std::string(suffix));
        // link() never replaces an existing name, unlike rename().
        if (::link(temporary.c_str(), candidate.c_str()) == 0) {
            cleanUp();
            // Flushing the folder makes the new entry itself durable. This is best effort: the
            // file is already in place, so a failure here is ignored.
            const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (directory.get() >= 0) ::fsync(directory.get());
            return candidate;
        }
        // Only a taken name leads to the next number; any other error would repeat for each
        // candidate.
        if (errno != EEXIST) {
            // unlink may change errno, and the message needs the value left by link().
            const int saved = errno;
            cleanUp();
            errno = saved;
            raiseErrno("Unable to create", candidate);
        }
    }
    cleanUp();
    // Gives the exception a fitting reason once all the numbers are used up.
    errno = EEXIST;
    raiseErrno("No free name for", folder + "/" + base + std::string(suffix));
}

}  // namespace PresetSettingsDump
