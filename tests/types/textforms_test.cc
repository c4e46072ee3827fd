/*
 * Checks the plain text forms that other texts are built from: quoted strings, several ways of
 * writing a float, and Base64. The float functions differ in when they switch to an exponent and
 * in what they do with values that are not finite. StandardFloat and DecodeBase64 can fail, so
 * their results are tested before use.
 */
#include "types/textforms.h"
#include "utils/strings.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kyt::types {
namespace {

TEST(PrettyPrintString, LineBreaksAndTabsShown) {
  EXPECT_EQ(PrettyPrintString("a\nb\tc"), "\"a\nb\tc\"");
  EXPECT_EQ(PrettyPrintString("a\\nb"), "\"a\\\nb\"");
  EXPECT_EQ(PrettyPrintString("\r"), "\"\\r\"");
}

TEST(FloatTexts, Forms) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ShortestFixed(1e21), "1000000000000000000000");
  // The shortest digits that read back as the same double are padded with zeros; the exact value
  // of this double is 99999999999999991611392.
  EXPECT_EQ(ShortestFixed(1e23), "100000000000000000000000");
  EXPECT_EQ(ShortestFixed(1e-7), "0.0000001");
  EXPECT_EQ(ShortestFixed(0.1), "0.1");
  EXPECT_EQ(ShortestFixed(2.0), "2");
  EXPECT_EQ(ShortestFixed(std::nan("")), "NaN");
  EXPECT_EQ(ShortestFixed(inf), "+Inf");
  EXPECT_EQ(ShortestFixed(-inf), "-Inf");
  EXPECT_EQ(SixDecimals(1.5), "1.500000");
  EXPECT_EQ(SixDecimals(std::nan("")), "NaN");

  // The presentation form uses an exponent of at least two digits from 1e+06 upwards and from
  // 1e-05 downwards. The standard form stays fixed up to 1e20, and its exponent has no padding, as
  // in 1e-7.
  struct Case {
    double f;
    const char* presentation;
    const char* standard;
  };
  const Case cases[] = {
      {1000000, "1e+06", "1000000"},
      {100000, "100000", "100000"},
      {0.00001, "1e-05", "0.00001"},
      {0.0001, "0.0001", "0.0001"},
      {1e-7, "1e-07", "1e-7"},
      {1e21, "1e+21", "1e+21"},
      {1e20, "1e+20", "100000000000000000000"},
      {1.2345678901234568e20, "1.2345678901234568e+20", "123456789012345680000"},
      {999999.5, "999999.5", "999999.5"},
      {123456789, "1.23456789e+08", "123456789"},
      {-2.5, "-2.5", "-2.5"},
      {0, "0", "0"},
      {1.5e-300, "1.5e-300", "1.5e-300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PresentationFloat(c.f), c.presentation) << c.f;
    auto s = StandardFloat(c.f);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c.standard) << c.f;
  }
  EXPECT_EQ(PresentationFloat(std::nan("")), "NaN");
  EXPECT_FALSE(StandardFloat(std::nan("")));
  EXPECT_FALSE(StandardFloat(inf));
}

// Lengths 0 to 6 cover each padding case. The last input needs its explicit length because it
// starts with a zero byte.
TEST(Base64, RoundTripAndErrors) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba",
                                                       "foobar", std::string("\0\xff", 2)}) {
    auto back = DecodeBase64(EncodeBase64(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm9v!A==", "=Zm9"})
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace kyt::types
