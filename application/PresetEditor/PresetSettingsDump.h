#pragma once
// Writing a preset's two settings archives into a folder (the Desktop) as
// "<name>.video-settings" and "<name>.audio-settings", the form of the factory settings files.
// The preset's name is outside text: it is made into one harmless file name first (no folder
// separators, control characters or leading dots; at most 200 bytes of whole UTF-8
// characters; "Preset" when nothing is left). A taken name is never overwritten: the next free
// "<name>2", "<name>3", ... is taken, and taking it is atomic (the finished file is linked
// under its name, which fails when another writer got there first).
//
// Threads: any thread; no state.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace PresetSettingsDump {

std::string sanitisedFileName(std::string_view presetName);
// Writes `bytes` to the first free "<folder>/<sanitised name>[n]<suffix>" and answers the
// path. Raises platform::Exception ("NSFileHandleOperationException") when the folder cannot
// be written.
std::string writeToFreeFile(const std::string& folder, std::string_view presetName, std::string_view suffix,
                            std::span<const std::uint8_t> bytes);

}  // namespace PresetSettingsDump
