// K-sortable unique ids: 27 base62 characters that sort by creation time to the second.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "utils/error.h"

namespace kyt::inventory {

// Seconds in an id count from this instant (2014-05-13T16:53:20Z), so 32 bits last until 2150.
inline constexpr int64_t kSortableIdEpoch = 1400000000;
inline constexpr size_t kSortableIdLength = 27;

// 4 bytes of big-endian seconds since the epoch, then 16 random bytes.
using SortableIdBytes = std::array<uint8_t, 20>;

// The base62 text (0-9, A-Z, a-z, so byte order is numeric order) of the 160-bit big-endian number.
std::string EncodeSortableId(const SortableIdBytes& bytes);

// A new id for the time `now`; times outside the 32-bit range after the epoch are refused, as is
// a failure of the random source.
Result<std::string> NewSortableId(std::chrono::system_clock::time_point now);
Result<std::string> NewSortableId();

}  // namespace kyt::inventory
