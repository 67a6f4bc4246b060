#pragma once
// The one helper that writes a file under its final name: a temporary file in the same folder,
// fsync of the file and of the folder, then rename; the temporary is removed on failure.
// Raises platform::Exception ("NSFileHandleOperationException") with the path and errno text.

#include <sys/types.h>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode = 0644);
void writeFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0644);

// Reads a whole regular file, refusing anything larger than `maximumBytes`.
std::string readFile(const std::string& path, std::size_t maximumBytes = 256u << 20);

}  // namespace platform
