// Methods of numbers, numeric texts and times: inRange with inclusive bounds, and the time
// getters seconds, minutes, hours, days and unix. The dict inRange calls int64InRange,
// float64InRange and stringInRange with a dict-typed bound value.
#pragma once

#include <cstdint>

#include "llx/handler.h"
#include "types/value.h"

namespace kyt::llx {

// x against the bounds at arguments 0 and 1. A bound that is an int, a float or a text reading as
// a number limits the range; any other bound, null included, does not. The answers are the
// shared true and false, or a bool carrying the reason a text bound does not read.
Outcome int64InRange(BlockExecutor& e, int64_t x, const Chunk& chunk, uint64_t ref);
// As int64InRange in floats; a NaN on either side never puts x out of range.
Outcome float64InRange(BlockExecutor& e, double x, const Chunk& chunk, uint64_t ref);

Outcome intInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome floatInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// The text read as an int, else as a float; a text that is neither is no number.
Outcome stringInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Bounds that are times limit the range by instant; other bounds do not.
Outcome timeInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// A time as a duration since 0000-01-01T00:00:00Z, in whole units truncated toward zero; the
// never-times give the ends of the int range.
Outcome timeSecondsV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome timeMinutesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome timeHoursV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome timeDaysV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Whole Unix seconds, rounded toward the past.
Outcome timeUnixV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace kyt::llx
