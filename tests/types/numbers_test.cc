// Reading number texts: ints and float literals.
#include "types/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "utils/strings.h"

namespace kyt::types {
namespace {

TEST(Numbers, FloatLiterals) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  };
  // An underscore may stand between two digits or right after 0x. A hexadecimal float needs a p
  // exponent, which is a power of two: 0X1.8P1 is 1.5 times 2, or 3. A number too small to
  // represent becomes 0 without an error.
  const Case ok[] = {
      {"1.5", 1.5},
      {"-2e3", -2000},
      {".5", 0.5},
      {"5.", 5},
      {"+1E-2", 0.01},
      {"1_000", 1000},
      {"1_000.5_5", 1000.55},
      {"1e1_0", 1e10},
      {"0x1p4", 16},
      {"0X1.8P1", 3},
      {"0x_1p0", 1},
      {"-0x1p-2", -0.25},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e-400", 0},
  };
  for (const Case& c : ok) {
    SCOPED_TRACE(c.text);
    auto f = ParseFloat64(c.text);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(*f, c.want);
  }
  // NaN is unequal to itself, so it cannot go through the table's comparison.
  auto nan = ParseFloat64("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));

  // 0x10 and 0x1.8 are here because they lack the p exponent, and -nan because NaN takes no sign.
  const char* invalid[] = {"",     "+",    "0x10",   "0x1.8", "1__0", "_1",   "1_",
                           "1_.5", "1._5", "1e",     "1e+",   "1e5_", "0x1p", " 1",
                           "1 ",   "-nan", "nan(1)", "1.5.2", "e5",   "0x",   "1f"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    auto f = ParseFloat64(text);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), "parsing \"" + std::string(text) + "\": invalid syntax");
  }
  // Too large is an error, unlike too small, and its message differs from the one for bad syntax.
  auto big = ParseFloat64("1e400");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "parsing \"1e400\": value out of range");
}

TEST(Numbers, Ints) {
  EXPECT_EQ(*ParseInt64("+5"), 5);
  EXPECT_EQ(*ParseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  // Leading zeros do not switch to octal.
  EXPECT_EQ(*ParseInt64("007"), 7);
  for (const char* text : {"", "-", " 5", "5.0", "1e3", "1_000", "0x10"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseInt64(text));
  }
  EXPECT_EQ(ParseInt64("9223372036854775808").error().Message(),
            "parsing \"9223372036854775808\": value out of range");
  // A text of any length is quoted cut to a bounded piece.
  const std::string nines(kShownTextMax, '9');
  EXPECT_EQ(ParseInt64(std::string(1 << 20, '9')).error().Message(),
            "parsing \"" + nines + "\"" + std::string(kEllipsis) + ": value out of range");
  // The digits alone would be out of range, but the x at the very end makes the whole text a
  // syntax error, which takes precedence.
  EXPECT_EQ(ParseFloat64(std::string(1 << 20, '9') + "x").error().Message(),
            "parsing \"" + nines + "\"" + std::string(kEllipsis) + ": invalid syntax");
}

// A plain cast of NaN or of a value outside the range is undefined in C++. The conversion gives 0
// for NaN and the nearest end of the range for the others, and otherwise cuts the fraction toward
// zero.
TEST(Numbers, FloatToInt) {
  EXPECT_EQ(FloatToInt64(std::nan("")), 0);
  EXPECT_EQ(FloatToInt64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(FloatToInt64(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(FloatToInt64(-2.9), -2);
}

}  // namespace
}  // namespace kyt::types
