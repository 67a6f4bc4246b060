#pragma once
// A four-character code written as its letters in source: fourCharCode("sptl") is the code
// whose most significant byte is 's' (multi-character literals are implementation-defined).

#include "KVDCommonTiger/StringAdditions.h"

constexpr OSType fourCharCode(const char (&letters)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(letters[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(letters[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(letters[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(letters[3]));
}
