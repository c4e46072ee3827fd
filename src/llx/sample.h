// Random picks without repetition from a list, and the process-wide generator they draw from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "types/value.h"

namespace kyt::llx {

// An index drawn uniformly from [0, n); n > 0.
using IndexDraw = std::function<size_t(size_t n)>;

// Up to count elements, in drawing order; the list itself is not changed. A count of 0 or below
// gives an empty list, one at or above the length a permutation of the whole list.
types::List arraySample(const types::List& list, int64_t count, const IndexDraw& draw);
types::List arraySample(const types::List& list, int64_t count);

// Up to count distinct entries picked into a new map; the map itself is not changed.
types::StringMap mapSample(const types::StringMap& map, int64_t count, const IndexDraw& draw);
types::StringMap mapSample(const types::StringMap& map, int64_t count);

// The positions of up to count picks from n candidates, in drawing order: each draw is from the
// candidates left, which keep their order.
std::vector<size_t> samplePositions(size_t n, int64_t count, const IndexDraw& draw);

// The process-wide generator; any thread may draw.
size_t ProcessRandomIndex(size_t n);
// Makes the process-wide draws repeatable (tests).
void SeedProcessRandom(uint64_t seed);

}  // namespace kyt::llx
