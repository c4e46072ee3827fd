/*
 * Checks numbers, numeric texts and times against inclusive bounds, and converts times to whole
 * units. The int, float and text handlers unwrap the bound value and meet in numberInRange, which
 * reads its two limits one after the other. The time methods start from timeOf, whose answer is a
 * failure, no time point, or a time point. They must look at the failure first, because the
 * pointer is null in the first two cases alike.
 */
#include "llx/scalar/builtin_number_methods.h"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

#include "llx/executor.h"
#include "llx/wrappers.h"
#include "types/numbers.h"
#include "types/timex.h"

namespace kyt::llx {
namespace {

using types::HostValue;

// One bound of inRange as its host value reads.
struct Limit {
  // kNone sets no limit, while kUnreadable is a text that is no number and ends the check with an
  // error.
  enum Kind : uint8_t { kNone, kInt, kFloat, kUnreadable } kind = kNone;
  int64_t i = 0;
  double f = 0;
};

Limit readLimit(const HostValue& v) {
  if (const int64_t* n = v.If<int64_t>()) return {Limit::kInt, *n, 0};
  if (const double* f = v.If<double>()) return {Limit::kFloat, 0, *f};
  if (const std::string* s = v.If<std::string>()) {
    // Int is tried before float so that whole numbers keep all their digits: "9007199254740993"
    // stays exact here but would round to 9007199254740992 as a double.
    if (auto n = types::ParseInt64(*s)) return {Limit::kInt, *n, 0};
    if (auto f = types::ParseFloat64(*s)) return {Limit::kFloat, 0, *f};
    return {Limit::kUnreadable};
  }
  return {};
}

// Two ints compare as ints; anything else in floats, where a NaN is never beyond a bound.
template <class X>
bool beyond(X x, const Limit& l, bool lower) {
  if constexpr (std::is_same_v<X, int64_t>) {
    // Comparing as ints keeps neighbours above 2^53 apart, which doubles could not. For a float x
    // this branch is not compiled.
    if (l.kind == Limit::kInt) return lower ? x < l.i : x > l.i;
  }
  double a = static_cast<double>(x);
  // An int limit leaves f at 0, so its value has to be taken from i.
  double b = l.kind == Limit::kInt ? static_cast<double>(l.i) : l.f;
  // The strict comparisons make the bounds inclusive. Int 5 against a lower bound of 5.5 compares
  // 5.0 < 5.5 and is out of range.
  return lower ? a < b : a > b;
}

// The upper bound is resolved only when the lower one leaves x in range.
template <class X>
Outcome numberInRange(BlockExecutor& e, X x, const Chunk& chunk, uint64_t ref) {
  static constexpr const char* kUnreadable[] = {
      "failed to parse minimum value of inRange as a number",
      "failed to parse maximum value of inRange as a number",
  };
  // Argument 0 is the lower bound and argument 1 the upper one; i also picks the message and the
  // direction of the comparison.
  for (size_t i = 0; i < 2; ++i) {
    wrap::Right bound = wrap::resolveArgument(e, chunk, i, ref);
    if (!bound.ok()) return bound.handOn;
    Limit l = readLimit(bound.value->Value);
    if (l.kind == Limit::kUnreadable) {
      // The error travels inside a bool value and does not fail the call, unlike a bound value of
      // the wrong form.
      return Outcome::Of(types::ErrorData(types::Bool, kyt::Error::New(kUnreadable[i])));
    }
    if (l.kind != Limit::kNone && beyond(x, l, i == 0)) return Outcome::Of(types::SharedFalse());
  }
  return Outcome::Of(types::SharedTrue());
}

// Compiled code binds these methods to values of their kind; anything else fails the call.
Outcome wrongBound(std::string_view method, std::string_view wanted, const HostValue& v) {
  return Outcome::Fail(fmt::format("`{}` needs {}, got {}", method, wanted, v.FormName()));
}

// The time point of a time value; a null time has none.
struct TimeOf {
  const timex::Time* t = nullptr;
  std::optional<Outcome> failed;
};

TimeOf timeOf(std::string_view method, const RawDataPtr& bound) {
  if (bound->Value.IsNone()) return {};
  const types::TimePtr* t = bound->Value.If<types::TimePtr>();
  if (t == nullptr) return {nullptr, wrongBound(method, "a time", bound->Value)};
  // The raw pointer is borrowed from the bound value and is valid only while that lives. It is
  // null when the value holds an empty time pointer, which callers treat like a null time.
  return {t->get(), std::nullopt};
}

bool before(const timex::Time& a, const timex::Time& b) {
  // Nanoseconds decide only between equal seconds: 10 s + 5 ns is before 10 s + 7 ns.
  return a.Seconds() < b.Seconds() ||
         (a.Seconds() == b.Seconds() && a.Nanoseconds() < b.Nanoseconds());
}

RawDataPtr nullInt() { return types::NewData(types::Int, HostValue()); }

// Unit is the number of seconds in one unit. With 3600, a duration of 7199 seconds gives 1 and
// -7199 gives -1.
template <int64_t Unit>
Outcome durationIn(std::string_view method, const RawDataPtr& bound) {
  TimeOf t = timeOf(method, bound);
  if (t.failed) return *t.failed;
  if (t.t == nullptr) return Outcome::Of(nullInt());
  // The unbounded times are answered before the division, so their results are the same for each
  // unit.
  if (t.t->Equal(timex::UnboundedPastTime())) {
    return Outcome::Of(types::IntData(std::numeric_limits<int64_t>::min()));
  }
  if (t.t->Equal(timex::UnboundedFutureTime())) {
    return Outcome::Of(types::IntData(std::numeric_limits<int64_t>::max()));
  }
  // Seconds are already rounded toward the past (nanoseconds are never negative); the division
  // truncates toward zero.
  return Outcome::Of(types::IntData(timex::TimeToDuration(*t.t) / Unit));
}

}  // namespace

Outcome int64InRange(BlockExecutor& e, int64_t x, const Chunk& chunk, uint64_t ref) {
  return numberInRange(e, x, chunk, ref);
}

// A text lower bound reads as a number here too, like the upper bound and like an int's bounds.
Outcome float64InRange(BlockExecutor& e, double x, const Chunk& chunk, uint64_t ref) {
  return numberInRange(e, x, chunk, ref);
}

Outcome intInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  // A null number is plainly out of range, whereas a null time in timeInRange gives a null bool.
  if (bound->Value.IsNone()) return Outcome::Of(types::SharedFalse());
  const int64_t* x = bound->Value.If<int64_t>();
  if (x == nullptr) return wrongBound("inRange", "an int", bound->Value);
  return int64InRange(e, *x, chunk, ref);
}

Outcome floatInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (bound->Value.IsNone()) return Outcome::Of(types::SharedFalse());
  const double* x = bound->Value.If<double>();
  if (x == nullptr) return wrongBound("inRange", "a float", bound->Value);
  return float64InRange(e, *x, chunk, ref);
}

Outcome stringInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (bound->Value.IsNone()) return Outcome::Of(types::SharedFalse());
  const std::string* text = bound->Value.If<std::string>();
  if (text == nullptr) return wrongBound("inRange", "a text", bound->Value);
  // The text picks the comparison: "5" is checked as an int and "5.5" as a float.
  if (auto n = types::ParseInt64(*text)) return int64InRange(e, *n, chunk, ref);
  if (auto f = types::ParseFloat64(*text)) return float64InRange(e, *f, chunk, ref);
  return Outcome::Of(
      types::ErrorData(types::Bool, kyt::Error::New("can only check `inRange` on numbers")));
}

Outcome timeInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  TimeOf t = timeOf("inRange", bound);
  if (t.failed) return *t.failed;
  if (t.t == nullptr) return Outcome::Of(types::NewData(types::Bool, HostValue()));
  // The upper bound is resolved only after the lower one has let the time through.
  for (size_t i = 0; i < 2; ++i) {
    wrap::Right arg = wrap::resolveArgument(e, chunk, i, ref);
    if (!arg.ok()) return arg.handOn;
    // A time value without its time point sets no limit, like a bound of another kind.
    const types::TimePtr* limit = arg.value->Value.If<types::TimePtr>();
    if (limit == nullptr || !*limit) continue;
    // The operands swap for the upper bound, so an instant equal to either bound stays in range.
    if (i == 0 ? before(*t.t, **limit) : before(**limit, *t.t)) {
      return Outcome::Of(types::SharedFalse());
    }
  }
  return Outcome::Of(types::SharedTrue());
}

Outcome timeSecondsV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return durationIn<1>("seconds", bound);
}
Outcome timeMinutesV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return durationIn<60>("minutes", bound);
}
Outcome timeHoursV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return durationIn<3600>("hours", bound);
}
Outcome timeDaysV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return durationIn<86400>("days", bound);
}

Outcome timeUnixV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  TimeOf t = timeOf("unix", bound);
  if (t.failed) return *t.failed;
  if (t.t == nullptr) return Outcome::Of(nullInt());
  // This counts from the Unix epoch, not from year 0 as the other getters do, and gives the
  // never-times no special answer.
  return Outcome::Of(types::IntData(t.t->Seconds()));
}

}  // namespace kyt::llx
