/*
 * Checks the shortest decimal texts of doubles in plain, exponent and JSON form. A table fixes the
 * exact spelling around the points where the forms differ. A second test then runs edge values and
 * 20,000 random bit patterns through the plain form, reads each back, and compares its digit count
 * with the exponent form's.
 */
#include "utils/float_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kyt {
namespace {

TEST(FloatText, Forms) {
  struct Case {
    double f;
    const char* plain;
    const char* exponent;
    const char* json;
  };
  // The JSON form is plain from 1e-6 up to below 1e21 and uses an exponent outside that range, so
  // rows sit on both sides of each bound. Negative zero keeps its sign in all three.
  const Case cases[] = {
      {0, "0", "0e+0", "0"},
      {-0.0, "-0", "-0e+0", "-0"},
      {2, "2", "2e+0", "2"},
      {1.5, "1.5", "1.5e+0", "1.5"},
      {-2.5, "-2.5", "-2.5e+0", "-2.5"},
      {0.1, "0.1", "1e-1", "0.1"},
      {123.456, "123.456", "1.23456e+2", "123.456"},
      {1e-6, "0.000001", "1e-6", "0.000001"},
      {1e-7, "0.0000001", "1e-7", "1e-7"},
      {-1.25e-10, "-0.000000000125", "-1.25e-10", "-1.25e-10"},
      {1e20, "100000000000000000000", "1e+20", "100000000000000000000"},
      // The binary values of these lie below the round decimals; the shortest digits do not.
      {1.2345678901234568e20, "123456789012345680000", "1.2345678901234568e+20",
       "123456789012345680000"},
      {1e21, "1000000000000000000000", "1e+21", "1e+21"},
      {1e23, "100000000000000000000000", "1e+23", "1e+23"},
      {3e25, "30000000000000000000000000", "3e+25", "3e+25"},
      {9007199254740993.0, "9007199254740992", "9.007199254740992e+15", "9007199254740992"},
      {0.30000000000000004, "0.30000000000000004", "3.0000000000000004e-1", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortestPlainFloat(c.f), c.plain) << c.plain;
    EXPECT_EQ(ShortestExponentFloat(c.f), c.exponent) << c.plain;
    EXPECT_EQ(ShortestJSONFloat(c.f), c.json) << c.plain;
  }
  // The second argument is the least number of exponent digits: 6 is padded to 06, while 300 stays
  // as it is.
  EXPECT_EQ(ShortestExponentFloat(1e6, 2), "1e+06");
  EXPECT_EQ(ShortestExponentFloat(1.5e300, 2), "1.5e+300");
  // The exponent is that of the first significant digit: 123456.5 is 1.234565e5, which gives 5.
  EXPECT_EQ(ShortestFloatExponent(123456.5), 5);
  EXPECT_EQ(ShortestFloatExponent(1e21), 21);
  EXPECT_EQ(ShortestFloatExponent(5e-324), -324);
  EXPECT_EQ(ShortestPlainFloat(std::nan("")), "nan");
  EXPECT_EQ(ShortestJSONFloat(-std::numeric_limits<double>::infinity()), "-inf");
}

// Significant digits of a plain text: leading zeros and the point do not count, trailing zeros
// of an integer text do not either.
size_t significantDigits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  size_t first = digits.find_first_not_of('0');
  // A text of zeros only still counts as one digit.
  if (first == std::string::npos) return 1;
  // "1200" counts 2, since its zeros only hold the place, but "0.00120" counts 3, so a needless
  // zero after the point would show up as a mismatch.
  size_t last =
      text.find('.') == std::string::npos ? digits.find_last_not_of('0') : digits.size() - 1;
  return last - first + 1;
}

// Over the whole range of magnitudes: the plain text reads back as the same double and has as
// few significant digits as the shortest exponent form.
TEST(FloatText, PlainReadsBackWithShortestDigits) {
  // The fixed seed makes a failing run repeatable. It must not be zero, because shifts and xors
  // would then give zero for ever.
  uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Starts with the smallest subnormal, the smallest normal and the largest double.
  const double edges[] = {5e-324,
                          2.2250738585072014e-308,
                          std::numeric_limits<double>::max(),
                          1e15,
                          1e16,
                          1e17,
                          0.5,
                          4.35,
                          1e300};
  auto check = [](double f) {
    std::string plain = ShortestPlainFloat(f);
    double back = 0;
    auto res = std::from_chars(plain.data(), plain.data() + plain.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << plain;
    // The whole text must be read, not just a number at its start.
    ASSERT_EQ(res.ptr, plain.data() + plain.size()) << plain;
    // Comparing bits tells -0 from 0, which == would not.
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(f)) << plain;
    std::string exp = ShortestExponentFloat(f);
    EXPECT_EQ(significantDigits(plain), significantDigits(exp.substr(0, exp.find('e')))) << plain;
  };
  for (double f : edges) check(f);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = next();
    double f = 0;
    std::memcpy(&f, &bits, sizeof f);
    // Random bits can also form infinities and NaNs, which have no digits to compare.
    if (std::isfinite(f)) check(f);
  }
}

}  // namespace
}  // namespace kyt
