// == and != between scalar kinds, and against null and empty.
#include "llx/scalar/builtin_equality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llx/testing/code_builder.h"
#include "llx/testing/operators.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using namespace testing::val;
using testing::Apply;
using testing::Describe;
using types::RawDataPtr;

// Runs pairs of operands through both == and != and compares descriptions of the answers. Each
// Case states both outcomes, since != is not simply the opposite: a failed call or a pattern that
// does not compile gives the same error under both operators. In the descriptions "shared true" is
// the common record and "bool true" a newly made one, a difference some tests rely on. Apply is
// used directly where the right side has not arrived yet, and the IP address test calls the
// comparison functions themselves through a Step.
struct Case {
  const char* what;
  RawDataPtr left;
  RawDataPtr right;
  const char* eq;   // left == right
  const char* neq;  // left != right
};

// Failed expectations do not stop the loop, so one wrong pair does not hide the others; the trace
// names the pair at fault.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(Apply("==", c.left, c.right).out), c.eq);
    EXPECT_EQ(Describe(Apply("!=", c.left, c.right).out), c.neq);
  }
}

// Unequal to itself as a number, yet equal to the text NaN, because a comparison with a text goes
// through the written form.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Its written form carries the plus sign, +Inf.
const double kInf = std::numeric_limits<double>::infinity();

// A number meets a text by being written out, not by reading the text, so 5 equals "5" but not
// "05", "+5" or " 5". The orderings, in contrast, do read "+5" as 5. A float is written with the
// fewest digits that identify it and without an exponent: 1e23 becomes a 1 and 23 zeros, although
// the double's exact value is 99999999999999991611392.
TEST(Equality, AcrossKinds) {
  // A pattern is searched for in the text of the other side, whichever side it stands on: 34 is
  // found in 12345, and 3e25 is written as a 3 and 25 zeros, which ^30{25}$ matches. Two patterns
  // are compared by their source, so a+ and aa* differ though they accept the same texts. Bools
  // and lists are unequal to a pattern without any search.
  check({
      {"bool and bool", Bool(true), Bool(true), "bool true", "bool false"},
      {"unequal bools", Bool(true), Bool(false), "bool false", "bool true"},
      {"true and its text", Bool(true), Str("true"), "bool true", "bool false"},
      {"case matters", Bool(true), Str("True"), "bool false", "bool true"},
      {"true is not the text 1", Bool(true), Str("1"), "bool false", "bool true"},
      {"the text false and false", Str("false"), Bool(false), "bool true", "bool false"},
      {"a bool never equals an int", Bool(true), Int(1), "bool false", "bool true"},
      {"a pattern never equals a bool", Regex("true"), Bool(true), "bool false", "bool true"},
      {"a bool never equals a pattern", Bool(true), Regex("true"), "bool false", "bool true"},
      {"ints", Int(5), Int(5), "bool true", "bool false"},
      {"int and the nearest double", Int(9007199254740993), Float(9007199254740992.0), "bool true",
       "bool false"},
      {"float and int", Float(2.0), Int(2), "bool true", "bool false"},
      {"NaN equals nothing", Float(kNaN), Float(kNaN), "bool false", "bool true"},
      {"+0 equals -0", Float(0.0), Float(-0.0), "bool true", "bool false"},
      {"int and its text", Int(5), Str("5"), "bool true", "bool false"},
      {"no leading zero", Int(5), Str("05"), "bool false", "bool true"},
      {"no plus sign", Str("+5"), Int(5), "bool false", "bool true"},
      {"no blank", Int(5), Str(" 5"), "bool false", "bool true"},
      {"a negative int", Str("-3"), Int(-3), "bool true", "bool false"},
      {"the smallest int", Int(std::numeric_limits<int64_t>::min()), Str("-9223372036854775808"),
       "bool true", "bool false"},
      {"a float's shortest text", Float(2.0), Str("2"), "bool true", "bool false"},
      {"not its longer text", Float(2.0), Str("2.0"), "bool false", "bool true"},
      {"one tenth", Str("0.1"), Float(0.1), "bool true", "bool false"},
      {"NaN equals its text", Float(kNaN), Str("NaN"), "bool true", "bool false"},
      {"infinity's text", Str("+Inf"), Float(kInf), "bool true", "bool false"},
      {"no exponent", Float(1e21), Str("1000000000000000000000"), "bool true", "bool false"},
      {"the fewest digits, then zeros", Float(1e23), Str("100000000000000000000000"), "bool true",
       "bool false"},
      {"not the exact binary value", Float(1e23), Str("99999999999999991611392"), "bool false",
       "bool true"},
      {"seventeen digits, then zeros", Str("123456789012345680000"), Float(1.2345678901234568e20),
       "bool true", "bool false"},
      {"one millionth", Float(1e-6), Str("0.000001"), "bool true", "bool false"},
      {"negative zero", Float(-0.0), Str("-0"), "bool true", "bool false"},
      {"texts", Str("abc"), Str("abc"), "bool true", "bool false"},
      {"texts byte for byte", Str("abc"), Str("abC"), "bool false", "bool true"},
      {"a pattern matches anywhere", Str("abc"), Regex("b"), "bool true", "bool false"},
      {"an anchored pattern", Str("abc"), Regex("^b"), "bool false", "bool true"},
      {"the empty pattern matches every text", Str(""), Regex(""), "bool true", "bool false"},
      {"the pattern on the left", Regex("^a.c$"), Str("abc"), "bool true", "bool false"},
      {"a pattern on an int's text", Int(12345), Regex("34"), "bool true", "bool false"},
      {"the same on the left", Regex("34"), Int(12345), "bool true", "bool false"},
      {"a pattern on a float's text", Float(2.5), Regex("^2\\.5$"), "bool true", "bool false"},
      {"the same on the left", Regex("^2$"), Float(2.0), "bool true", "bool false"},
      {"a pattern on a large float's text", Float(3e25), Regex("^30{25}$"), "bool true",
       "bool false"},
      {"two patterns only as texts", Regex("a+"), Regex("aa*"), "bool false", "bool true"},
      {"the same pattern texts", Regex("a+"), Regex("a+"), "bool true", "bool false"},
      {"a pattern that does not compile", Str("abc"), Regex("("),
       "bool error: Failed to compile regular expression: (",
       "bool error: Failed to compile regular expression: ("},
      {"on either side", Regex("[a"), Int(1),
       "bool error: Failed to compile regular expression: [a",
       "bool error: Failed to compile regular expression: [a"},
      {"equal instants", Time(2024, 1, 1), Time(2024, 1, 1), "bool true", "bool false"},
      {"nanoseconds count", Time(2024, 1, 1, 0, 0, 0, 1), Time(2024, 1, 1), "bool false",
       "bool true"},
      {"the two never-times", NeverFuture(), NeverPast(), "bool true", "bool false"},
      {"two absent instants", AbsentTime(), AbsentTime(), "bool true", "bool false"},
      {"one absent instant", Time(2024, 1, 1), AbsentTime(), "bool false", "bool true"},
      {"a number and a list", Int(1), IntList(1), "bool false", "bool true"},
      {"a text and a list", Str("1"), IntList(0), "bool false", "bool true"},
      {"a pattern and a list", Regex("1"), IntList(1), "bool false", "bool true"},
  });
}

// What counts is whether a value is present, not its type: a null int equals a null float, while
// 0, false and the empty text are present and differ from null.
TEST(Equality, NullRules) {
  // An absent instant counts as null even though its type is time. So does a left value that
  // carries an error, whereas an error on the right fails the call, as
  // WaitsAndErrorsOfTheRightSide shows.
  check({
      {"null and null", Null(), Null(), "bool true", "bool false"},
      {"null and empty", Null(), Empty(), "bool true", "bool false"},
      {"null and an int", Null(), Int(5), "bool false", "bool true"},
      {"null and a null int", Null(), Null(types::Int), "bool true", "bool false"},
      {"a null int and a null float", Null(types::Int), Null(types::Float), "bool true",
       "bool false"},
      {"a null int and a float", Null(types::Int), Float(1), "bool false", "bool true"},
      {"an int and a null float", Int(1), Null(types::Float), "bool false", "bool true"},
      {"an int and null", Int(0), Null(), "bool false", "bool true"},
      {"a null int and null", Null(types::Int), Null(), "bool true", "bool false"},
      {"a bool and empty", Bool(false), Empty(), "bool false", "bool true"},
      {"a null float and empty", Null(types::Float), Empty(), "bool true", "bool false"},
      {"a null text and a pattern", Null(types::String), Regex("x"), "bool false", "bool true"},
      {"a text and null", Str(""), Null(), "bool false", "bool true"},
      {"a null pattern and null", Null(types::Regex), Null(), "bool true", "bool false"},
      {"a time and null", Time(2024, 1, 1), Null(), "bool false", "bool true"},
      {"an absent instant is null", AbsentTime(), Null(), "bool true", "bool false"},
      {"and empty", AbsentTime(), Empty(), "bool true", "bool false"},
      {"a null time and empty", Null(types::Time), Empty(), "bool true", "bool false"},
      {"a null time and a time", Null(types::Time), Time(2024, 1, 1), "bool false", "bool true"},
      {"a value carrying an error is null", Failed(types::Int, "gone"), Null(), "bool true",
       "bool false"},
  });
}

TEST(Equality, AgainstEmpty) {
  // Only a text or pattern without characters, or a null, equals empty here. The null text is
  // answered with the shared records, the present ones with new records.
  check({
      {"the empty text", Str(""), Empty(), "bool true", "bool false"},
      {"a text", Str("a"), Empty(), "bool false", "bool true"},
      {"the empty pattern", Regex(""), Empty(), "bool true", "bool false"},
      {"a null text: the shared values", Null(types::String), Empty(), "shared true",
       "shared false"},
  });
  // Empty is never read: not even an argument that does not exist yet.
  for (const char* op : {"==", "!="}) {
    // Only the type of the right side is passed. An answer other than wait, with resolvedRight
    // still false, shows that the type alone is enough.
    testing::Applied a = Apply(op, Str("x"), types::kEmpty);
    EXPECT_FALSE(a.resolvedRight) << op;
    // op is a plain character pointer, so the std::string on the other side is what makes this
    // compare characters and not addresses.
    EXPECT_EQ(Describe(a.out), op == std::string("==") ? "bool false" : "bool true");
  }
}

// An IP address is empty when it holds no address bytes.
TEST(Equality, AnIPAddressAgainstEmpty) {
  testing::CodeBuilder b;
  // The call supplies the right argument only. The left operand is handed to each s.Call below, so
  // one call serves all the cases.
  uint64_t call = b.Call(0, testing::Key("==", types::Empty), {testing::lit::Empty()});
  testing::Step s(b);
  types::RawIP v4;
  // The length is needed because the address contains zero bytes. Without it the string would end
  // at the first of them and hold one byte instead of four.
  v4.Address = std::string("\x0a\x00\x00\x01", 4);
  v4.Version = 4;
  EXPECT_EQ(Describe(s.Call(stringCmpEmptyV2, types::IPData(v4), call)), "bool false");
  EXPECT_EQ(Describe(s.Call(stringNotEmptyV2, types::IPData(v4), call)), "bool true");
  // This value is present but its address has no bytes, so it is empty without being null. It
  // therefore gets a new record, while the null address below gets the shared one.
  auto noAddress = types::NewData(types::IP, types::IPPtr(std::make_shared<types::RawIP>()));
  EXPECT_EQ(Describe(s.Call(stringCmpEmptyV2, noAddress, call)), "bool true");
  EXPECT_EQ(Describe(s.Call(stringCmpEmptyV2, Null(types::IP), call)), "shared true");
}

TEST(Equality, WaitsAndErrorsOfTheRightSide) {
  // The failure on the right comes through whether the left side is null or present, and under
  // both operators.
  check({
      {"a failed right side fails a null left side", Null(types::Int),
       Failed(types::Int, "right failed"), "fail: right failed", "fail: right failed"},
      {"and a present one", Str("a"), Failed(types::Regex, "right failed"), "fail: right failed",
       "fail: right failed"},
  });
  // A null left side cannot decide alone: the answer is true if the right side turns out to be
  // null and false if it is 5, so the right side has to be awaited.
  EXPECT_EQ(Describe(Apply("==", Null(types::Int), types::kInt).out), "wait");
  EXPECT_EQ(Describe(Apply("!=", Time(2024, 1, 1), types::kTime).out), "wait");
}

TEST(Equality, AnOperandOfAnotherFormFailsTheCall) {
  // The stored form is checked against the declared type before anything is compared, so the
  // message names the side and the expected type instead of the answer being false. The check
  // holds against empty as well, where the left side is still read.
  check({
      {"a text held as an int", Mistyped(types::String, int64_t{5}), Str("5"),
       "fail: incorrect internal data type for left operand, expected string",
       "fail: incorrect internal data type for left operand, expected string"},
      {"an int argument held as a text", Int(5), Mistyped(types::Int, "5"),
       "fail: incorrect internal data type for right operand, expected int",
       "fail: incorrect internal data type for right operand, expected int"},
      {"a time held as a bool", Mistyped(types::Time, true), Time(2024, 1, 1),
       "fail: incorrect internal data type for left operand, expected time",
       "fail: incorrect internal data type for left operand, expected time"},
      {"a text held as a list against empty", Mistyped(types::String, types::List{}), Empty(),
       "fail: incorrect internal data type for left operand, expected string",
       "fail: incorrect internal data type for left operand, expected string"},
  });
}

TEST(Equality, AnswersAreNewRecords) {
  // The records themselves are kept, not their descriptions, because both answers are true and
  // only their identity can differ.
  auto first = Apply("==", Int(1), Int(1)).out.value;
  auto second = Apply("==", Int(1), Int(1)).out.value;
  EXPECT_NE(first, second);
  // An ordinary comparison must not hand out the shared record either, unlike a null text compared
  // with empty.
  EXPECT_NE(first, types::SharedTrue());
}

}  // namespace
}  // namespace kyt::llx
