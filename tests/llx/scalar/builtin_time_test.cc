// Arithmetic and ordering of times and durations, with the never-times.
#include "llx/scalar/builtin_time.h"

#include <gtest/gtest.h>

#include <limits>

#include "llx/testing/operators.h"

namespace kyt::llx {
namespace {

using namespace testing::val;
using testing::Apply;
using testing::Check;
using testing::Describe;
using types::RawDataPtr;

// Durations here are counted in whole seconds, so one day is 86400.
constexpr int64_t kDay = 86400;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A duration has no type of its own: it is a time counted from 0000-01-01T00:00:00Z, which is unix
// -62167219200. One day therefore prints as 0000-01-02, and an empty difference as 0000-01-01.
// Scaling works on the seconds since that origin: a day times -1 is -62167219200 - 86400 =
// -62167305600. Fractions of a second are cut off, so 10:00:00.9 minus 10:00:00.1 gives the origin
// and 3 seconds times 0.5 gives 1 second.
TEST(TimeArithmetic, PointsAndDurations) {
  Check({
      {"time minus time is a duration", Time(2024, 1, 2), "-", Time(2024, 1, 1),
       "time 0000-01-02T00:00:00Z"},
      {"time minus a duration is a time", Time(2024, 1, 2, 10), "-", Duration(kDay),
       "time 2024-01-01T10:00:00Z"},
      {"time plus a duration", Time(2024, 1, 2, 10), "+", Duration(kDay),
       "time 2024-01-03T10:00:00Z"},
      {"a duration plus a time", Duration(kDay), "+", Time(2024, 1, 2, 10),
       "time 2024-01-03T10:00:00Z"},
      {"two durations add up to a duration", Duration(kDay), "+", Duration(2 * kDay),
       "time 0000-01-04T00:00:00Z"},
      {"a duration minus a duration", Duration(3 * kDay), "-", Duration(kDay),
       "time 0000-01-03T00:00:00Z"},
      {"nanoseconds are dropped", Time(2024, 1, 1, 10, 0, 0, 900000000), "-",
       Time(2024, 1, 1, 10, 0, 0, 100000000), "time 0000-01-01T00:00:00Z"},
      {"the epoch is a time in a sum", Time(1970, 1, 1), "+", Duration(kDay),
       "time 1970-01-02T00:00:00Z"},
      {"a day times 3", Duration(kDay), "*", Int(3), "time 0000-01-04T00:00:00Z"},
      {"3 times a day", Int(3), "*", Duration(kDay), "time 0000-01-04T00:00:00Z"},
      {"a day times 1.5", Duration(kDay), "*", Float(1.5), "time 0000-01-02T12:00:00Z"},
      {"3 seconds times 0.5 truncates", Duration(3), "*", Float(0.5), "time 0000-01-01T00:00:01Z"},
      {"0.5 times 3 seconds", Float(0.5), "*", Duration(3), "time 0000-01-01T00:00:01Z"},
      {"a time after 1970 scales as a duration", Time(1970, 1, 1), "*", Int(1),
       "time 1970-01-01T00:00:00Z"},
      {"a negative factor", Duration(kDay), "*", Int(-1), "time unix -62167305600"},
  });
}

// A never-time on the right decides the answer before the left side counts: adding gives that same
// never-time, subtracting gives the opposite one. That is why never-past minus never-past is
// never-future. With an ordinary right side, a never-time on the left stays as it is. Under "*" no
// factor changes it, neither 0 nor a negative one.
TEST(TimeArithmetic, NeverTimes) {
  Check({
      {"any time minus never-future", Time(2024, 1, 1), "-", NeverFuture(), "time never past"},
      {"any time minus never-past", Time(2024, 1, 1), "-", NeverPast(), "time never future"},
      {"never-future minus any time", NeverFuture(), "-", Time(2024, 1, 1), "time never future"},
      {"never-past minus any time", NeverPast(), "-", Duration(kDay), "time never past"},
      {"the right side is looked at first", NeverPast(), "-", NeverPast(), "time never future"},
      {"any time plus never-future", Time(2024, 1, 1), "+", NeverFuture(), "time never future"},
      {"never-past plus a duration", NeverPast(), "+", Duration(kDay), "time never past"},
      {"the two never-times give the right one", NeverFuture(), "+", NeverPast(),
       "time never past"},
      {"never-past times 3", NeverPast(), "*", Int(3), "time never past"},
      {"times 0", NeverPast(), "*", Int(0), "time never past"},
      {"times -1", NeverPast(), "*", Int(-1), "time never past"},
      {"never-future times -1.5", NeverFuture(), "*", Float(-1.5), "time never future"},
      {"0 times never-future", Int(0), "*", NeverFuture(), "time never future"},
  });
  // A never-time answer is a fresh record each time.
  RawDataPtr a = Apply("+", Time(2024, 1, 1), NeverFuture()).out.value;
  RawDataPtr b = Apply("+", Time(2024, 1, 1), NeverFuture()).out.value;
  // Both calls have the same operands, so the answers can differ only as records. Returning one
  // shared never-future record would fail here.
  EXPECT_NE(a, b);
}

// Float and int factors leave the range differently. A float product is clamped to a never-time,
// and the clamp must allow for the origin added afterwards: 9e18 - 62167219200 =
// 8999999937832780800 still fits an int64, while -9.223372e18 - 62167219200 falls below its
// minimum and becomes never-past. An int product wraps modulo 2^64 instead: 86400 * (2^63 - 1)
// comes out as -86400, the same result as a day times -1.
TEST(TimeArithmetic, ScalingOutsideTheRange) {
  Check({
      {"NaN gives no duration", Duration(kDay), "*", Float(kNaN), "time 0000-01-01T00:00:00Z"},
      {"an infinite product clamps to the end", Duration(kDay), "*", Float(kInf),
       "time never future"},
      {"and to the other end", Duration(kDay), "*", Float(-kInf), "time never past"},
      {"a finite product beyond the range", Duration(kDay), "*", Float(1e300), "time never future"},
      {"just inside it", Duration(1), "*", Float(9e18), "time unix 8999999937832780800"},
      {"where the duration origin would wrap", Duration(1), "*", Float(-9.223372e18),
       "time never past"},
      {"an int product wraps around", Duration(kDay), "*", Int(std::numeric_limits<int64_t>::max()),
       "time unix -62167305600"},
  });
}

// A null on either side, or an absent instant, makes the arithmetic answer a null that still has
// the time type, also when the null is the factor.
TEST(TimeArithmetic, NullsAndAbsentInstants) {
  Check({
      {"a null time minus a time", Null(types::Time), "-", Time(2024, 1, 1), "time null"},
      {"a time plus a null time", Time(2024, 1, 1), "+", Null(types::Time), "time null"},
      {"an absent instant", AbsentTime(), "-", Time(2024, 1, 1), "time null"},
      {"on the right", Time(2024, 1, 1), "+", AbsentTime(), "time null"},
      {"scaled", AbsentTime(), "*", Int(2), "time null"},
      {"a null factor", Duration(1), "*", Null(types::Float), "time null"},
      {"a null int times a time", Null(types::Int), "*", Time(2024, 1, 1), "time null"},
  });
}

// Ordering always answers with a bool, unlike the arithmetic above: a null or absent operand gives
// false rather than null, even for "<=" and ">=".
TEST(TimeOrdering, Instants) {
  Check({
      {"before", Time(2024, 1, 1), "<", Time(2024, 1, 2), "bool true"},
      {"nanoseconds decide", Time(2024, 1, 1, 0, 0, 0, 1), ">", Time(2024, 1, 1), "bool true"},
      {"the same instant", Time(2024, 1, 1), "<", Time(2024, 1, 1), "bool false"},
      {"the same instant, or before", Time(2024, 1, 1), "<=", Time(2024, 1, 1), "bool true"},
      {"never-past before every time", NeverPast(), "<", Time(1, 1, 1), "bool true"},
      {"never-future after every time", NeverFuture(), ">", Time(9999, 12, 31), "bool true"},
      {"never-future after never-past", NeverFuture(), ">=", NeverPast(), "bool true"},
      {"an absent instant orders with nothing", AbsentTime(), "<=", Time(2024, 1, 1), "bool false"},
      {"on the right", Time(2024, 1, 1), ">=", AbsentTime(), "bool false"},
      {"a null right side", Time(2024, 1, 1), "<", Null(types::Time), "bool false"},
  });
  // A null left side settles the answer by itself, so the right operand must stay unresolved.
  testing::Applied a = Apply("<", Null(types::Time), types::kTime);
  EXPECT_EQ(Describe(a.out), "bool false");
  EXPECT_FALSE(a.resolvedRight);
}

TEST(TimeOrdering, ZonesDoNotMatter) {
  auto utc = Time(2024, 1, 1, 12);
  // 14:00 at two hours east of UTC is 12:00 UTC, the same instant as the other operand.
  auto east = types::TimeData(
      timex::Time::FromCivil(2024, 1, 1, 14, 0, 0, 0, timex::Zone::Fixed("EET", 2 * 3600)));
  // "<=" and ">=" both holding shows that neither side comes before the other; "==" must agree
  // with them although the civil times differ.
  EXPECT_EQ(Describe(Apply("<=", utc, east).out), "bool true");
  EXPECT_EQ(Describe(Apply(">=", utc, east).out), "bool true");
  EXPECT_EQ(Describe(Apply("==", utc, east).out), "bool true");
}

}  // namespace
}  // namespace kyt::llx
