// Arithmetic and ordering of times. One kind serves points and durations: a duration of d
// seconds is the instant d seconds after 0000-01-01T00:00:00Z, so every instant before 1970 reads
// as a duration in a sum. Results are whole seconds in the local zone; the never-times stand for
// the unbounded future and past and absorb arithmetic.
#pragma once

#include <cstdint>

#include "llx/scalar/builtin_arithmetic.h"
#include "llx/wrappers.h"
#include "types/value.h"

namespace kyt::llx {

// An absent instant on either side gives a time without value.
types::RawDataPtr opTimeMinusTime(const types::TimePtr& l, const types::TimePtr& r);
types::RawDataPtr opTimePlusTime(const types::TimePtr& l, const types::TimePtr& r);
// The time as a duration scaled by the number. The int product wraps around; the float product
// truncates toward zero, NaN counts as 0, and a product beyond the range of instants gives the
// never-time at that end.
types::RawDataPtr opTimeTimesInt(const types::TimePtr& t, int64_t n);
types::RawDataPtr opTimeTimesFloat(const types::TimePtr& t, double f);
inline types::RawDataPtr opIntTimesTime(int64_t n, const types::TimePtr& t) {
  return opTimeTimesInt(t, n);
}
inline types::RawDataPtr opFloatTimesTime(double f, const types::TimePtr& t) {
  return opTimeTimesFloat(t, f);
}
// Instants by seconds, then nanoseconds; an absent instant orders with nothing. The never-past
// time orders before and the never-future time after every other.
template <Order O>
types::RawDataPtr timeOrderTime(const types::TimePtr& l, const types::TimePtr& r);

using types::kTime;

}  // namespace kyt::llx
