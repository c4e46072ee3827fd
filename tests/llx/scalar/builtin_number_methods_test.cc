// inRange of ints, floats, numeric texts and times, and the time getters, through their rows.
#include "llx/scalar/builtin_number_methods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llx/testing/operators.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::Describe;
using testing::OperatorTable;
using testing::Step;
namespace lit = testing::lit;
namespace val = testing::val;

// x.inRange(lower, upper) through x's row. A bound given as nullptr stays uncomputed, so a call
// that reads it answers "wait".
std::string inRange(const RawDataPtr& x, const RawDataPtr& lower, const RawDataPtr& upper) {
  CodeBuilder b;
  // The null literals only provide two refs. Computed replaces their results with the bounds under
  // test, so bounds can be values that no literal expresses, such as a time with a zone.
  uint64_t lo = b.Value(lit::Null());
  uint64_t hi = b.Value(lit::Null());
  uint64_t call = b.Call(0, "inRange", {lit::Ref(lo), lit::Ref(hi)});
  Step s(b);
  // A ref left alone here has no result. The nullptr rows thus prove that a handler stopped early,
  // because reading the bound would give "wait" instead of the expected answer.
  if (lower) s.Computed(lo, lower);
  if (upper) s.Computed(hi, upper);
  // The lookup goes by the type of x, which lets one helper serve ints, floats, texts and times.
  auto entry = OperatorTable().Lookup(x->Type, "inRange");
  if (!entry) return "no row: " + entry.error().Message();
  return Describe(s.Call((*entry)->f, x, call));
}

struct RangeCase {
  const char* what;
  RawDataPtr x, lower, upper;
  const char* want;
};

void check(const std::vector<RangeCase>& cases) {
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inRange(c.x, c.lower, c.upper), c.want);
  }
}

// An unreadable bound gives a bool value that carries an error, shown as "bool error:". The call
// itself does not fail; that would be shown as "fail:".
constexpr const char* kNoMinimum =
    "bool error: failed to parse minimum value of inRange as a number";
constexpr const char* kNoMaximum =
    "bool error: failed to parse maximum value of inRange as a number";

TEST(NumberMethods, IntInRange) {
  using namespace val;
  // This is 2^53. The int 2^53 + 1 has no exact double and rounds to 2^53, so once converted it
  // lies within bounds that are both 2^53.
  const double twoTo53 = 9007199254740992.0;
  // The lower bound is handled first, and a violation or an unreadable text there ends the call.
  // Texts are tried as ints and then as floats: 99999999999999999999 exceeds the int64 maximum,
  // reads as about 1e20, and 5 lies below it. Bools and nulls set no limit on their side only, so
  // with a null lower bound the upper bound 3 still excludes 5. NaN bounds exclude nothing, as no
  // comparison with NaN holds.
  check({
      {"inside", Int(5), Int(1), Int(10), "shared true"},
      {"both bounds inclusive", Int(5), Int(5), Int(5), "shared true"},
      {"below: the upper bound is not read", Int(5), Int(6), nullptr, "shared false"},
      {"above", Int(11), Int(1), Int(10), "shared false"},
      {"extremes", Int(INT64_MIN), Int(INT64_MIN), Int(INT64_MAX), "shared true"},
      {"texts read as ints", Int(5), Str("1"), Str("10"), "shared true"},
      {"texts read as floats", Int(5), Str("4.5"), Str("5e0"), "shared true"},
      {"a text beyond 64 bits reads as a float", Int(5), Str("99999999999999999999"), nullptr,
       "shared false"},
      {"unreadable lower: the upper is not read", Int(5), Str("a"), nullptr, kNoMinimum},
      {"unreadable upper", Int(5), Int(1), Str("b"), kNoMaximum},
      {"an empty text is unreadable", Int(5), Str(""), Int(10), kNoMinimum},
      {"a bool sets no limit", Int(5), Bool(true), Int(10), "shared true"},
      {"a null sets no limit", Int(5), Null(), Int(3), "shared false"},
      {"float bounds", Int(5), Float(4.5), Float(5.5), "shared true"},
      {"x converted to a float", Int((int64_t{1} << 53) + 1), Float(twoTo53), Float(twoTo53),
       "shared true"},
      {"NaN bounds set no limit", Int(5), Float(NAN), Float(NAN), "shared true"},
      {"null int: nothing is read", Null(types::Int), nullptr, nullptr, "shared false"},
  });
}

TEST(NumberMethods, FloatInRange) {
  using namespace val;
  // A NaN x is in range for the same reason that NaN bounds set no limit: it is neither below nor
  // above anything. Infinity is ordered normally, so it exceeds 1e308, and the texts "-Inf" and
  // "+Inf" are readable as bounds.
  check({
      {"int bounds", Float(2.5), Int(2), Int(3), "shared true"},
      {"a text upper bound", Float(2.5), Int(2), Str("3"), "shared true"},
      {"an unreadable upper bound", Float(2.5), Int(2), Str("y"), kNoMaximum},
      {"a text lower bound reads as a number", Float(2.5), Str("3"), nullptr, "shared false"},
      {"an unreadable lower bound", Float(2.5), Str("x"), nullptr, kNoMinimum},
      {"below: the upper bound is not read", Float(1.5), Float(2), nullptr, "shared false"},
      {"above", Float(3.5), Float(2), Float(3), "shared false"},
      {"NaN is in every range", Float(NAN), Int(1), Int(2), "shared true"},
      {"infinity above", Float(INFINITY), Int(1), Float(1e308), "shared false"},
      {"infinite bounds", Float(1e308), Str("-Inf"), Str("+Inf"), "shared true"},
      {"null float", Null(types::Float), nullptr, nullptr, "shared false"},
  });
}

TEST(NumberMethods, StringInRange) {
  using namespace val;
  // Here x itself has to be parsed, and that happens before any bound is read: "abc" gives its
  // error with both bounds uncomputed. Blanks are not stripped, so " 7" is no number. A null text
  // is plain false, not an error.
  check({
      {"an int text", Str("7"), Int(1), Int(10), "shared true"},
      {"a float text", Str("7.5"), Int(7), Int(8), "shared true"},
      {"an int text below", Str("-3"), Int(0), nullptr, "shared false"},
      {"a float text above", Str("8.5"), Int(7), Str("8"), "shared false"},
      {"no number: no bound is read", Str("abc"), nullptr, nullptr,
       "bool error: can only check `inRange` on numbers"},
      {"a blank is no number", Str(" 7"), nullptr, nullptr,
       "bool error: can only check `inRange` on numbers"},
      {"null text", Null(types::String), nullptr, nullptr, "shared false"},
  });
}

RawDataPtr inPlus2(int64_t year, int month, int day, int hour) {
  // The offset is 7200 seconds, two hours ahead of UTC. 13:00 here is 11:00 UTC and 14:00 is 12:00
  // UTC, so the zone row places noon exactly on its upper bound.
  return types::TimeData(
      timex::Time::FromCivil(year, month, day, hour, 0, 0, 0, timex::Zone::Fixed("", 7200)));
}

TEST(NumberMethods, TimeInRange) {
  using namespace val;
  RawDataPtr noon = Time(2024, 5, 1, 12);
  // Bounds are compared as instants, to the nanosecond and inclusively. A bound that is no time or
  // has no instant sets no limit. A null or absent x gives a null bool, where the number and text
  // rows give the shared false.
  check({
      {"between", noon, Time(2024, 5, 1), Time(2024, 5, 2), "shared true"},
      {"equal instants are in range", noon, noon, noon, "shared true"},
      {"the zone plays no part", noon, inPlus2(2024, 5, 1, 13), inPlus2(2024, 5, 1, 14),
       "shared true"},
      {"a nanosecond early: the upper bound is not read", noon, Time(2024, 5, 1, 12, 0, 0, 1),
       nullptr, "shared false"},
      {"after", noon, Time(2024, 5, 1), Time(2024, 5, 1, 11, 59, 59, 999999999), "shared false"},
      {"bounds that are no times set no limit", noon, Int(1), Int(2), "shared true"},
      {"an absent bound sets no limit", noon, AbsentTime(), AbsentTime(), "shared true"},
      {"between the never-times", noon, NeverPast(), NeverFuture(), "shared true"},
      {"never-past is before every time", NeverPast(), noon, nullptr, "shared false"},
      {"never-future is after every time", NeverFuture(), noon, noon, "shared false"},
      {"null time: nothing is read", Null(types::Time), nullptr, nullptr, "bool null"},
      {"absent time point", AbsentTime(), nullptr, nullptr, "bool null"},
  });
}

TEST(NumberMethods, TimeGetters) {
  using namespace val;
  // The never-times answer with the ends of the int64 range for every unit, without dividing by 60
  // or 3600. Their unix value differs at the lower end, where it is one above the minimum.
  constexpr const char* kMax = "int 9223372036854775807";
  constexpr const char* kMin = "int -9223372036854775808";
  struct Case {
    const char* what;
    RawDataPtr t;
    std::vector<std::pair<const char*, const char*>> want;  // method, answer
  };
  // Seconds round down first, and the larger units then divide that count toward zero. Half a
  // second before the origin is -1 second but 0 minutes, and -90 seconds is -1 minute and 0 hours.
  // For 0001-01-01 the count is 366 * 86400 = 31622400, while unix counts from 1970.
  const std::vector<Case> cases = {
      {"90 seconds", Duration(90), {{"seconds", "int 90"}, {"minutes", "int 1"}}},
      {"minus 90 seconds truncates toward zero",
       Duration(-90),
       {{"seconds", "int -90"}, {"minutes", "int -1"}, {"hours", "int 0"}}},
      {"two days", Duration(2 * 86400), {{"hours", "int 48"}, {"days", "int 2"}}},
      // 0000-01-01 lies 366 days before 0001-01-01.
      {"a point in time counts from the duration origin",
       Time(1, 1, 1),
       {{"seconds", "int 31622400"}, {"days", "int 366"}}},
      {"a fraction rounds the seconds toward the past",
       Time(-1, 12, 31, 23, 59, 59, 500000000),
       {{"seconds", "int -1"}, {"minutes", "int 0"}}},
      {"never-future",
       NeverFuture(),
       {{"seconds", kMax},
        {"minutes", kMax},
        {"hours", kMax},
        {"days", kMax},
        {"unix", "int 9223372036854775807"}}},
      {"never-past",
       NeverPast(),
       {{"seconds", kMin},
        {"minutes", kMin},
        {"hours", kMin},
        {"days", kMin},
        {"unix", "int -9223372036854775807"}}},
      {"unix of one second past the epoch", Time(1970, 1, 1, 0, 0, 1), {{"unix", "int 1"}}},
      {"unix rounds toward the past",
       Time(1969, 12, 31, 23, 59, 59, 500000000),
       {{"unix", "int -1"}}},
      {"null time",
       Null(types::Time),
       {{"seconds", "int null"}, {"days", "int null"}, {"unix", "int null"}}},
      {"absent time point", AbsentTime(), {{"hours", "int null"}, {"unix", "int null"}}},
  };
  for (const Case& c : cases) {
    for (const auto& [method, want] : c.want) {
      // The trace names the method too, since one value is asked for several.
      SCOPED_TRACE(::testing::Message() << c.what << " (" << method << ")");
      EXPECT_EQ(Describe(testing::CallBuiltin(c.t, method)), want);
    }
  }
}

TEST(NumberMethods, ABoundValueOfAnotherFormFailsTheCall) {
  struct Case {
    ChunkHandlerFuncV2 f;
    RawDataPtr bound;
    const char* want;
  };
  // The handlers are called directly, because a lookup by type would not bring these values to
  // them. The form of the bound value is checked whatever type it declares: a dict holding a bool
  // is refused by stringInRange.
  const std::vector<Case> cases = {
      {intInRange, val::Mistyped(types::Int, types::HostValue(1.5)),
       "fail: `inRange` needs an int, got float64"},
      {floatInRange, val::Mistyped(types::Float, types::HostValue(int64_t{1})),
       "fail: `inRange` needs a float, got int64"},
      {stringInRange, types::DictData(types::HostValue(true)),
       "fail: `inRange` needs a text, got bool"},
      {timeInRange, types::DictData(types::HostValue(int64_t{1})),
       "fail: `inRange` needs a time, got int64"},
      {timeDaysV2, val::Mistyped(types::Time, types::HostValue(std::string("x"))),
       "fail: `days` needs a time, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    CodeBuilder b;
    // All five handlers get this same call, the days getter included. Its message still says
    // `days`, so the name comes from the handler and not from the call.
    uint64_t call = b.Call(0, "inRange", {lit::Int(1), lit::Int(2)});
    Step s(b);
    EXPECT_EQ(Describe(s.Call(c.f, c.bound, call)), c.want);
  }
}

TEST(NumberMethods, ABoundThatFailsIsHandedOn) {
  CodeBuilder b;
  uint64_t lo = b.Value(lit::Int(1));
  uint64_t call = b.Call(0, "inRange", {lit::Ref(lo), lit::Int(10)});
  Step s(b);
  // A bound whose own computation failed makes the whole call fail. An unreadable text, by
  // contrast, only gives a value with an error.
  s.Computed(lo, val::Failed(types::Int, "no such field"));
  EXPECT_EQ(Describe(s.Call(intInRange, val::Int(5), call)), "fail: no such field");
  EXPECT_EQ(Describe(s.Call(timeInRange, val::Time(2024, 1, 1), call)), "fail: no such field");
}

TEST(NumberMethods, TooFewBoundsFailTheCall) {
  CodeBuilder b;
  // 5 is not below 1, so the lower bound cannot settle the answer and the handler has to ask for
  // the missing second one.
  uint64_t call = b.Call(0, "inRange", {lit::Int(1)});
  Step s(b);
  Outcome out = s.Call(intInRange, val::Int(5), call);
  // Only the presence of an error is required; its text is left open and printed if the check
  // fails.
  EXPECT_TRUE(out.error) << Describe(out);
}

}  // namespace
}  // namespace kyt::llx
