/*
 * Adds, subtracts, scales and orders times; the arithmetic works on whole seconds, while ordering
 * looks at nanoseconds too. Each arithmetic operation first answers an absent operand, then the
 * never-times, and only then touches the seconds, so the unbounded ends never enter a sum or a
 * product as numbers.
 */
#include "llx/scalar/builtin_time.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kyt::llx {
namespace {

using timex::Time;

types::RawDataPtr noTime() { return types::NewData(types::Time, types::HostValue()); }

bool isFuture(const Time& t) { return t.Equal(timex::UnboundedFutureTime()); }
bool isPast(const Time& t) { return t.Equal(timex::UnboundedPastTime()); }

types::RawDataPtr future() { return types::TimeData(timex::UnboundedFutureTime()); }
types::RawDataPtr past() { return types::TimeData(timex::UnboundedPastTime()); }

// What an operand adds to a sum: a duration before 1970, Unix seconds otherwise.
int64_t summand(const Time& t) { return t.Seconds() < 0 ? timex::TimeToDuration(t) : t.Seconds(); }

}  // namespace

types::RawDataPtr opTimeMinusTime(const types::TimePtr& l, const types::TimePtr& r) {
  if (!l || !r) return noTime();
  // The right operand is tested first, so it decides when both are never-times: future minus
  // future gives past.
  if (isPast(*r)) return future();
  if (isFuture(*r)) return past();
  if (isPast(*l)) return past();
  if (isFuture(*l)) return future();
  return types::TimeData(timex::DurationToTime(timex::WrapSub(l->Seconds(), r->Seconds())));
}

types::RawDataPtr opTimePlusTime(const types::TimePtr& l, const types::TimePtr& r) {
  if (!l || !r) return noTime();
  if (isPast(*r)) return past();
  if (isFuture(*r)) return future();
  if (isPast(*l)) return past();
  if (isFuture(*l)) return future();
  // An operand before 1970 adds its duration, a later one its Unix seconds: a one-minute duration
  // plus Unix 1000 gives Unix 1060. Only when both are durations is the sum turned back into a
  // duration.
  int64_t sum = timex::WrapAdd(summand(*l), summand(*r));
  if (l->Seconds() < 0 && r->Seconds() < 0) return types::TimeData(timex::DurationToTime(sum));
  return types::TimeData(Time::Unix(sum));
}

types::RawDataPtr opTimeTimesInt(const types::TimePtr& t, int64_t n) {
  if (!t) return noTime();
  if (isPast(*t)) return past();
  if (isFuture(*t)) return future();
  // Unsigned multiplication wraps where signed overflow would be undefined; a negative n still
  // yields the right two's complement bits.
  auto product = static_cast<uint64_t>(timex::TimeToDuration(*t)) * static_cast<uint64_t>(n);
  return types::TimeData(timex::DurationToTime(static_cast<int64_t>(product)));
}

types::RawDataPtr opTimeTimesFloat(const types::TimePtr& t, double f) {
  if (!t) return noTime();
  if (isPast(*t)) return past();
  if (isFuture(*t)) return future();
  double product = static_cast<double>(timex::TimeToDuration(*t)) * f;
  // NaN would fail both range tests below and reach the integer cast, which is undefined for it.
  if (std::isnan(product)) product = 0;
  // Beyond the range of instants: the never-time at that end.
  if (product >= 0x1p63) return future();
  if (product < -0x1p63) return past();
  int64_t seconds = 0;
  // The range tests above make the cast defined, but shifting from year 0 to the Unix epoch can
  // still underflow near the low end, which counts as the past.
  if (__builtin_sub_overflow(static_cast<int64_t>(product), timex::kDurationOffset, &seconds) ||
      seconds <= -std::numeric_limits<int64_t>::max()) {
    return past();
  }
  return types::TimeData(Time::Unix(seconds));
}

template <Order O>
types::RawDataPtr timeOrderTime(const types::TimePtr& l, const types::TimePtr& r) {
  // Two absent instants are not even <= each other.
  if (!l || !r) return types::BoolData(false);
  return types::BoolData(ordered<O>(std::pair(l->Seconds(), l->Nanoseconds()),
                                    std::pair(r->Seconds(), r->Nanoseconds())));
}

template types::RawDataPtr timeOrderTime<Order::kLT>(const types::TimePtr&, const types::TimePtr&);
template types::RawDataPtr timeOrderTime<Order::kLTE>(const types::TimePtr&, const types::TimePtr&);
template types::RawDataPtr timeOrderTime<Order::kGT>(const types::TimePtr&, const types::TimePtr&);
template types::RawDataPtr timeOrderTime<Order::kGTE>(const types::TimePtr&, const types::TimePtr&);

}  // namespace kyt::llx
