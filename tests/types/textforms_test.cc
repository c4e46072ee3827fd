#include "types/textforms.h"
#include "utils/strings.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kyt::types {
namespace {

TEST(Quote, EscapesAndPrintableTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xff", "\"\\xff\""},                    // invalid UTF-8 byte
      {"\xc3\x28", "\"\\xc3(\""},               // broken sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is not valid UTF-8
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space is not printable
      {"\xc2\x85", "\"\\u0085\""},              // C1 control
      {"\xe2\x80\x8b", "\"\\u200b\""},          // format character
      {"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
      {"\xee\x80\x80", "\"\\ue000\""},          // private use
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},  // unassigned
      {"e\xcc\x81", "\"e\xcc\x81\""},           // combining mark stays
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is a symbol
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

TEST(PrettyPrintString, LineBreaksAndTabsShown) {
  EXPECT_EQ(PrettyPrintString("a\nb\tc"), "\"a\nb\tc\"");
  EXPECT_EQ(PrettyPrintString("a\\nb"), "\"a\\\nb\"");
  EXPECT_EQ(PrettyPrintString("\r"), "\"\\r\"");
}

TEST(JSONString, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a/b", "\"a/b\""},
      {"<>&", "\"\\u003c\\u003e\\u0026\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xff\xfe", "\"\\ufffd\\ufffd\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONString(c.in), c.out) << c.out;
}

TEST(FloatTexts, Forms) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ShortestFixed(1e21), "1000000000000000000000");
  EXPECT_EQ(ShortestFixed(0.1), "0.1");
  EXPECT_EQ(ShortestFixed(2.0), "2");
  EXPECT_EQ(ShortestFixed(std::nan("")), "NaN");
  EXPECT_EQ(ShortestFixed(inf), "+Inf");
  EXPECT_EQ(ShortestFixed(-inf), "-Inf");
  EXPECT_EQ(SixDecimals(1.5), "1.500000");
  EXPECT_EQ(SixDecimals(std::nan("")), "NaN");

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
