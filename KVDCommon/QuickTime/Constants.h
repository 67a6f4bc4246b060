#pragma once
// Codec-quality values of the compression settings and their labels. Index 4 is Lossless (1024)
// and index 5 Max (1023): menus list them in that order.
//
// Threads: constant tables; any thread.

#include <cstdint>
#include <string>

namespace Constants {

inline constexpr int kCodecQualityCount = 6;

// The quality at `index`; an index outside 0 to 5 raises "InvalidArgument".
std::int32_t toCodecQuality(int index);
// The localised label of a quality value, "Unknown" for a value not in the table.
std::string videoQualityForCodecQ(std::int32_t quality);
// The label of the quality at `index` (0 to 5, else "InvalidArgument").
std::string videoQualityLabel(int index);

}  // namespace Constants
