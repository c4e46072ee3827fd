// Random picks without repetition from a list, and the process-wide generator they draw from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "llx/executor.h"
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

// The count of a `sample` call, argument `arg` of its chunk: an int, or (`n` empty) the outcome
// that ends the call: a wait, an error, nothing yet, or the failure for a count of another type.
struct SampleCount {
  std::optional<int64_t> n;
  Outcome stop;
};
SampleCount ReadSampleCount(BlockExecutor& e, const Chunk& chunk, size_t arg, uint64_t ref);

// The process-wide generator; any thread may draw.
size_t ProcessRandomIndex(size_t n);
// Makes the process-wide draws repeatable (tests).
void SeedProcessRandom(uint64_t seed);

}  // namespace kyt::llx
