// + - * / on numbers, string concatenation, and the orderings of strings, ints and floats.
#include "llx/scalar/builtin_arithmetic.h"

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

// Applies binary operators to pairs of operands and compares a textual description of the outcome.
// In these texts a type followed by "error:" is a result value that carries an error, "fail:"
// means the call itself failed, and "wait" means the right operand is still needed. Check runs
// tables of finished operands; Apply is called directly where the right side is only a type,
// standing for an argument not yet available. The last test looks entries up in the operator table
// without running them.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Arithmetic, IntsWrapAround) {
  // Results are taken modulo 2^64: the largest int times 2 is 2^64 - 2, which reads as -2. Signed
  // overflow is undefined in C++, so plain int64_t arithmetic cannot promise this, and the
  // smallest int divided by -1 needs care of its own because its quotient 2^63 does not fit. A
  // zero divisor gives an int result carrying an error, not a failed call.
  Check({
      {"the largest int plus 1", Int(kMax), "+", Int(1), "int -9223372036854775808"},
      {"the smallest int minus 1", Int(kMin), "-", Int(1), "int 9223372036854775807"},
      {"the smallest int times -1", Int(kMin), "*", Int(-1), "int -9223372036854775808"},
      {"the largest int times 2", Int(kMax), "*", Int(2), "int -2"},
      {"the smallest int divided by -1", Int(kMin), "/", Int(-1), "int -9223372036854775808"},
      {"0 minus the smallest int", Int(0), "-", Int(kMin), "int -9223372036854775808"},
      {"7 / 2 truncates", Int(7), "/", Int(2), "int 3"},
      {"toward zero", Int(-7), "/", Int(2), "int -3"},
      {"a zero divisor", Int(7), "/", Int(0), "int error: division by zero"},
      {"also for 0", Int(0), "/", Int(0), "int error: division by zero"},
  });
}

TEST(Arithmetic, FloatsAndMixedNumbers) {
  // One float operand makes the whole operation a float one, and the int is converted first.
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one, 2^53.
  // Division by zero then follows IEEE 754 and gives an infinity or NaN instead of an error, even
  // when the zero is an int.
  Check({
      {"7 / 2.0", Int(7), "/", Float(2.0), "float 3.5"},
      {"float and int", Float(0.5), "+", Int(2), "float 2.5"},
      {"left operand first", Int(1), "-", Float(0.25), "float 0.75"},
      {"int times float", Int(3), "*", Float(0.5), "float 1.5"},
      {"float minus int", Float(1), "-", Int(3), "float -2"},
      {"the int as the nearest double", Int(9007199254740993), "+", Float(0),
       "float 9007199254740992"},
      {"1 / 0.0", Int(1), "/", Float(0.0), "float +Inf"},
      {"0.0 / 0.0", Float(0.0), "/", Float(0.0), "float NaN"},
      {"-1.0 / 0", Float(-1.0), "/", Int(0), "float -Inf"},
      {"NaN spreads", Float(kNaN), "*", Int(0), "float NaN"},
      {"texts concatenate", Str("ab"), "+", Str("cd"), "string \"abcd\""},
  });
}

TEST(Arithmetic, ANullSideGivesANullOfTheResultType) {
  // The null takes the type the result would have had, so an int plus a null float is a null
  // float. Mistyped operands hold a value of another form than their type declares; the failure
  // names the side and the expected type.
  Check({
      {"an int and a null float", Int(1), "+", Null(types::Float), "float null"},
      {"a null int and an int", Null(types::Int), "*", Int(2), "int null"},
      {"a null float and an int", Null(types::Float), "/", Int(0), "float null"},
      {"a text and a null text", Str("a"), "+", Null(types::String), "string null"},
      {"a null divisor is no division by zero", Int(1), "/", Null(types::Int), "int null"},
      {"an operand of another form", Int(1), "+", Mistyped(types::Float, "1"),
       "fail: incorrect internal data type for right operand, expected float"},
      {"on the left of an ordering", Mistyped(types::String, 1.5), "<", Str("a"),
       "fail: incorrect internal data type for left operand, expected string"},
  });
  // Only the type of the right side is given here. Arithmetic does not stop at a null left side,
  // whereas the orderings further down do.
  EXPECT_EQ(Describe(Apply("+", Null(types::Int), types::kInt).out), "wait")
      << "a null left side still waits for the right one";
  // An error on the right outranks the null on the left, so it is not lost in a null result.
  EXPECT_EQ(Describe(Apply("-", Null(types::Float), Failed(types::Float, "gone")).out),
            "fail: gone");
}

// With NaN on either side each of the four orderings is false. An ordering must therefore not be
// computed by negating its opposite: NaN >= 1 would come out true as the negation of NaN < 1.
TEST(Ordering, NumbersAndTexts) {
  // Two texts compare byte by byte, but a text beside a number is read as that kind of number, so
  // "10" is below "9" while the int 10 is above it. For ints a sign is allowed, but no blank,
  // point or exponent. For floats the syntax is wider: 1_000 is 1000 and 0x1p4 is 1 * 2^4 = 16. A
  // text that cannot be read gives an error result, not false.
  Check({
      {"abc before abd", Str("abc"), "<", Str("abd"), "bool true"},
      {"a proper prefix first", Str("abc"), "<", Str("abcd"), "bool true"},
      {"B before a", Str("B"), "<", Str("a"), "bool true"},
      {"bytes above 127 after ASCII", Str("\xc3\xa9"), ">", Str("z"), "bool true"},
      {"10 before 9 as texts", Str("10"), "<", Str("9"), "bool true"},
      {"equal texts", Str("x"), "<=", Str("x"), "bool true"},
      {"ints", Int(-1), "<", Int(0), "bool true"},
      {"ints not greater", Int(3), ">", Int(3), "bool false"},
      {"int and float", Int(1), "<", Float(1.5), "bool true"},
      {"float and int", Float(2.0), ">=", Int(2), "bool true"},
      {"the int 10 and the text 9", Int(10), ">", Str("9"), "bool true"},
      {"a text read as an int", Str("-5"), "<", Int(0), "bool true"},
      {"with a plus sign", Int(5), ">=", Str("+5"), "bool true"},
      {"with a blank", Int(5), ">=", Str(" 5"), "bool error: failed to convert string to int"},
      {"not a float text", Int(5), ">=", Str("5.0"), "bool error: failed to convert string to int"},
      {"no exponent", Str("1e3"), "<", Int(5), "bool error: failed to convert string to int"},
      {"beyond the int range", Str("9223372036854775808"), ">", Int(0),
       "bool error: failed to convert string to int"},
      {"1000.0 and 1e3", Float(1000.0), "<=", Str("1e3"), "bool true"},
      {"and the other way", Float(1000.0), ">=", Str("1e3"), "bool true"},
      {"digit separators", Float(1000.0), "<=", Str("1_000"), "bool true"},
      {"and on the left", Str("1_000"), ">=", Float(1000.0), "bool true"},
      {"a hexadecimal float", Str("0x1p4"), "<=", Float(16), "bool true"},
      {"a hex mantissa needs its exponent", Float(16), "<", Str("0x10"),
       "bool error: failed to convert string to float"},
      {"beyond the float range", Str("1e400"), ">", Float(0),
       "bool error: failed to convert string to float"},
      {"infinity spelled out", Str("-Infinity"), "<", Float(-1e308), "bool true"},
      {"the text nan", Str("nan"), "<", Float(1), "bool false"},
      {"and the other way", Str("NaN"), ">=", Float(1), "bool false"},
      {"NaN is not less", Float(kNaN), "<", Int(1), "bool false"},
      {"nor greater", Float(kNaN), ">", Float(1), "bool false"},
      {"nor equal in order", Int(1), "<=", Float(kNaN), "bool false"},
  });
}

TEST(Ordering, ANullSideIsFalseWithoutWaiting) {
  Check({
      {"a null right side", Int(1), "<", Null(types::Int), "bool false"},
      {"a null text to read", Float(1), "<", Null(types::String), "bool false"},
  });
  for (const char* op : {"<", "<=", ">", ">="}) {
    SCOPED_TRACE(op);
    // A null left side settles the answer, so the right argument must not even be requested.
    testing::Applied a = Apply(op, Null(types::String), types::kInt);
    EXPECT_EQ(Describe(a.out), "bool false");
    EXPECT_FALSE(a.resolvedRight);
    // For the same reason an error on the right goes unnoticed here, the opposite of what
    // arithmetic does.
    EXPECT_EQ(Describe(Apply(op, Null(types::Int), Failed(types::Int, "gone")).out), "bool false");
    EXPECT_EQ(Describe(Apply(op, Int(1), types::kInt).out), "wait");
  }
}

TEST(Arithmetic, EntriesDeclareTheirResultType) {
  namespace t = types;
  // The key is the operator sign followed by the code of the right operand's type; the left type
  // is passed to Lookup separately.
  struct Entry {
    t::Type left;
    std::string key;
    t::Type typ;
  };
  // An empty Type means the entry declares no result type, as for the orderings, text
  // concatenation and the difference of two times.
  const Entry entries[] = {
      {t::Int, "+" + t::Int.Code(), t::Int},      {t::Int, "/" + t::Float.Code(), t::Float},
      {t::Float, "*" + t::Int.Code(), t::Float},  {t::Int, "*" + t::Time.Code(), t::Time},
      {t::Float, "*" + t::Time.Code(), t::Time},  {t::Time, "*" + t::Float.Code(), t::Time},
      {t::Time, "-" + t::Time.Code(), t::Type()}, {t::String, "+" + t::String.Code(), t::Type()},
      {t::Int, "<" + t::Int.Code(), t::Type()},
  };
  for (const Entry& e : entries) {
    // One character is enough because each operator in this table is a single sign; an entry for
    // <= would need two.
    SCOPED_TRACE(e.left.Label() + " " + e.key.substr(0, 1));
    auto entry = testing::OperatorTable().Lookup(e.left, e.key);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)->Typ, e.typ);
    EXPECT_EQ((*entry)->Label, e.key.substr(0, 1));
  }
}

}  // namespace
}  // namespace kyt::llx
