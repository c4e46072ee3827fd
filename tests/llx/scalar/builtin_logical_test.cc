// && and || between scalars, lists and maps: the answer and whether the right side was computed.
#include "llx/scalar/builtin_logical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llx/testing/operators.h"

namespace kyt::llx {
namespace {

using namespace testing::val;
using testing::Apply;
using testing::Describe;
using types::RawDataPtr;

// What became of the right side.
enum class Right { kComputed, kSkipped, kUntouched };

// The expected answer is Describe's text. It tells a "bool true" from the "shared true" record, so
// a row also fixes which of the two a handler returns.
struct Case {
  const char* what;
  RawDataPtr left;
  const char* op;
  RawDataPtr right;
  const char* want;
  Right side;
};

// Gives the states names, so that a failed comparison prints words instead of enum numbers.
const char* sideName(Right r) {
  return r == Right::kComputed ? "computed" : r == Right::kSkipped ? "skipped" : "untouched";
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " (" << c.op << ")");
    testing::Applied a = Apply(c.op, c.left, c.right);
    EXPECT_EQ(Describe(a.out), c.want);
    // Being computed wins over being skipped. Untouched means the handler reported neither, as
    // when a true left side settles ||.
    Right side = a.resolvedRight  ? Right::kComputed
                 : a.skippedRight ? Right::kSkipped
                                  : Right::kUntouched;
    EXPECT_STREQ(sideName(side), sideName(c.side));
  }
}

// One-letter names keep each table row short; they stand for the expected state of the right side.
constexpr auto C = Right::kComputed;
constexpr auto S = Right::kSkipped;
constexpr auto U = Right::kUntouched;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Logical, ShortCircuit) {
  // The left side can settle the answer in these pairings. A true left side under || leaves the
  // right untouched, while a false one under && marks it skipped. NaN counts as true and -0.0 as
  // false. Lists count as true here even when empty, so an empty list || false is true without
  // looking at the right side.
  check({
      {"true || x", Bool(true), "||", Bool(false), "bool true", U},
      {"false && x", Bool(false), "&&", Bool(true), "bool false", S},
      {"true && x asks for x", Bool(true), "&&", Bool(false), "bool false", C},
      {"false || x asks for x", Bool(false), "||", Int(2), "bool true", C},
      {"0 && x", Int(0), "&&", Int(1), "bool false", S},
      {"1 && 0", Int(1), "&&", Int(0), "bool false", C},
      {"0.0 || 2.5", Float(0.0), "||", Float(2.5), "bool true", C},
      {"NaN is truthy", Float(kNaN), "||", Float(0), "bool true", U},
      {"-0.0 is not", Float(-0.0), "&&", Float(1), "bool false", S},
      {"the empty text && a text", Str(""), "&&", Str("x"), "bool false", S},
      {"the empty text && a pattern", Str(""), "&&", Regex("x"), "bool false", S},
      {"the empty text && a bool", Str(""), "&&", Bool(true), "bool false", S},
      {"the empty text || a text", Str(""), "||", Str("x"), "bool true", C},
      {"a text && the empty text", Str("a"), "&&", Str(""), "bool false", C},
      {"a pattern && a text", Regex("a"), "&&", Str("b"), "bool true", C},
      {"a bool && a list", Bool(true), "&&", IntList(0), "bool true", C},
      {"an empty list && true", IntList(0), "&&", Bool(true), "bool true", C},
      {"an empty list || false", IntList(0), "||", Bool(false), "bool true", U},
      {"an empty list || an empty list", IntList(0), "||", IntList(0), "bool true", U},
      {"false && a list", Bool(false), "&&", IntList(1), "bool false", S},
  });
}

TEST(Logical, Eager) {
  // These pairings compute the right side even when the left has settled the answer. The pair of
  // types decides, not the left value: 0 && 1 skips its right side above, but 0 && 1.5 computes
  // it. An empty list counts as false in these rows, unlike in the short-circuit ones, so 1 && an
  // empty list is false. An empty pattern and an empty map are false too.
  check({
      {"the empty text && an int", Str(""), "&&", Int(1), "bool false", C},
      {"0 && 1.5", Int(0), "&&", Float(1.5), "bool false", C},
      {"0 || 1.5", Int(0), "||", Float(1.5), "bool true", C},
      {"1.5 || 0", Float(1.5), "||", Int(0), "bool true", C},
      {"an int && a pattern", Int(2), "&&", Regex(""), "bool false", C},
      {"1 && an empty list", Int(1), "&&", IntList(0), "bool false", C},
      {"an empty list || 1", IntList(0), "||", Int(1), "bool true", C},
      {"a list with one element && 1.5", IntList(1), "&&", Float(1.5), "bool true", C},
      {"a text || an empty list", Str("a"), "||", IntList(0), "bool true", C},
      {"a text && an empty list", Str("a"), "&&", IntList(0), "bool false", C},
      {"an empty list && a text", IntList(0), "&&", Str("a"), "bool false", C},
      {"a text && a map with one entry", Str("a"), "&&", IntMap(1), "bool true", C},
      {"the empty text && that map", Str(""), "&&", IntMap(1), "bool false", C},
      {"true && an empty map", Bool(true), "&&", IntMap(0), "bool false", C},
      {"false || a map with one entry", Bool(false), "||", IntMap(1), "bool true", C},
      {"a map with one entry && true", IntMap(1), "&&", Bool(true), "bool true", C},
      {"an empty map || false", IntMap(0), "||", Bool(false), "bool false", C},
      {"an empty map || a pattern", IntMap(0), "||", Regex("x"), "bool true", C},
      {"a map && 0.0", IntMap(2), "&&", Float(0.0), "bool false", C},
  });
}

TEST(Logical, Times) {
  // A time counts as true, even one whose instant is absent, so && with a time on one side depends
  // on the other operand. The || rows and time && time are fixed: they give the shared true
  // without reading the right side, and so hold even for null operands or a right side that
  // failed. A null time under && with a bool is still false.
  check({
      {"a time && 0", Time(2024, 1, 1), "&&", Int(0), "bool false", C},
      {"a time && 5", Time(2024, 1, 1), "&&", Int(5), "bool true", C},
      {"a time && the empty text", Time(2024, 1, 1), "&&", Str(""), "bool false", C},
      {"a time && an empty map", Time(2024, 1, 1), "&&", IntMap(0), "bool false", C},
      {"a time && an empty list", Time(2024, 1, 1), "&&", IntList(0), "bool false", C},
      {"an absent instant counts as true", AbsentTime(), "&&", Bool(true), "bool true", C},
      {"true && a time", Bool(true), "&&", Time(2024, 1, 1), "bool true", C},
      {"a map && a time", IntMap(0), "&&", Time(2024, 1, 1), "bool false", C},
      {"a null time && true", Null(types::Time), "&&", Bool(true), "bool false", C},
      {"a time && a time", Time(2024, 1, 1), "&&", Time(2025, 1, 1), "shared true", U},
      {"a time || 0", Time(2024, 1, 1), "||", Int(0), "shared true", U},
      {"0 || a time", Int(0), "||", Time(2024, 1, 1), "shared true", U},
      {"a map || a time", IntMap(0), "||", Time(2024, 1, 1), "shared true", U},
      {"a time || a list", Time(2024, 1, 1), "||", IntList(0), "shared true", U},
      {"a null time || a null bool", Null(types::Time), "||", Null(types::Bool), "shared true", U},
      {"false || a null time", Bool(false), "||", Null(types::Time), "shared true", U},
      {"a time || a value that failed", Time(2024, 1, 1), "||", Failed(types::Int, "gone"),
       "shared true", U},
  });
}

TEST(Logical, NullRules) {
  // Two nulls give true and a single null gives false, under && and || alike, so null || true is
  // false. For that reason a null left side settles nothing: the right side must be computed to
  // learn whether it is null as well, and its failure then becomes the failure of the call.
  check({
      {"null && null", Null(types::Bool), "&&", Null(types::Bool), "bool true", C},
      {"null || null", Null(types::Int), "||", Null(types::Int), "bool true", C},
      {"null || true", Null(types::Bool), "||", Bool(true), "bool false", C},
      {"null && true", Null(types::String), "&&", Bool(true), "bool false", C},
      {"an eager null left side", Null(types::Int), "&&", Float(1), "bool false", C},
      {"and both null", Null(types::Int), "||", Null(types::Float), "bool true", C},
      {"true && null", Bool(true), "&&", Null(types::Bool), "bool false", C},
      {"false || null", Bool(false), "||", Null(types::Bool), "bool false", C},
      {"an eager null right side", Int(1), "||", Null(types::Float), "bool false", C},
      {"a null left side does not decide", Null(types::Bool), "||", Failed(types::Bool, "gone"),
       "fail: gone", C},
      {"nor does a true one under &&", Bool(true), "&&", Failed(types::Bool, "gone"), "fail: gone",
       C},
  });
}

TEST(Logical, WaitsForTheRightSideOnlyWhenItMatters) {
  struct Wait {
    const char* what;
    RawDataPtr left;
    const char* op;
    // Only a type code is given for the right side, enough to choose the row but with no result
    // behind it. A handler that needs the value therefore has to answer "wait".
    uint8_t right;
    const char* want;
  };
  // The third row is the telling one: 0 already makes && false, yet the int and float pairing
  // still waits. In the second and fourth rows an answer comes back although the right side never
  // gets a value.
  const Wait cases[] = {
      {"short-circuit, undecided", Bool(true), "&&", types::kBool, "wait"},
      {"short-circuit, decided", Bool(true), "||", types::kBool, "bool true"},
      {"eager, decided all the same", Int(0), "&&", types::kFloat, "wait"},
      {"fixed true", Int(0), "||", types::kTime, "shared true"},
  };
  for (const Wait& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(Apply(c.op, c.left, c.right).out), c.want);
  }
}

TEST(Logical, AnOperandOfAnotherFormFailsTheCall) {
  // The declared type picks the row and the value held must match it. A left side of the wrong
  // form fails before the right side is touched. A right side can only be checked after it was
  // computed, hence the different states in the two rows.
  check({
      {"a left bool held as an int", Mistyped(types::Bool, int64_t{1}), "||", Bool(true),
       "fail: incorrect internal data type for left operand, expected bool", U},
      {"a right list held as a map", Int(1), "&&",
       Mistyped(types::Array(types::Int), types::StringMap{}),
       "fail: incorrect internal data type for right operand, expected array", C},
  });
}

}  // namespace
}  // namespace kyt::llx
