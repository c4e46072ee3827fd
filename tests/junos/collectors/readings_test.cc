/*
 * Fixes how reply text becomes numbers and trimmed strings, using tables of input and expected
 * result. The number readers give 0 for text they cannot read and stop at the 64-bit limit instead
 * of wrapping, so a caller cannot tell a bad number from a real 0.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The whole trimmed text has to be a number with at most one sign. Form is judged before size: a
// long run of nines gives kMax, but the same run with an x behind it gives 0.
TEST(Readings, Decimal) {
  struct Case {
    std::string text;
    std::int64_t want;
  } cases[] = {
      {" \n42\n ", 42},
      {"007", 7},
      {"-3", -3},
      {"+3", 3},
      {"", 0},
      {"   ", 0},
      {"16359 MB", 0},
      {"0x1a", 0},
      {"1_000", 0},
      {"1,000", 0},
      {"1 2", 0},
      {"+", 0},
      {"-", 0},
      {"++1", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999999", kMax},
      {"99999999999999999999999x", 0},
      {"\u00a012\u3000", 12},  // Unicode white space around
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.want) << "text: " << c.text;
}

// 377 is 3*64 + 7*8 + 7 = 255. A digit 8 or 9 spoils the whole text, so "19" gives 0 and not 1.
TEST(Readings, Octal) {
  struct Case {
    std::string text;
    std::int64_t want;
  } cases[] = {
      {"377", 255},
      {"017", 15},
      {" 1 ", 1},
      {"8", 0},
      {"19", 0},
      {"", 0},
      {"-10", -8},
      {"777777777777777777777", kMax},
      {"7777777777777777777777", kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadOctal(c.text), c.want) << "text: " << c.text;
}

// Unlike ReadDecimal, this takes the number in front and ignores what follows, so "16359 MB" gives
// 16359 here and 0 there.
TEST(Readings, LeadingNumber) {
  struct Case {
    std::string text;
    std::int64_t want;
  } cases[] = {
      {"16359 MB", 16359},
      {"\n4096 MB\n", 4096},
      {"2048MB", 2048},
      {"58", 58},
      {"MB", 0},
      {"", 0},
      {"\n", 0},
      {"-5 x", -5},
      {"99999999999999999999 MB", kMax},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::LeadingNumber(c.text), c.want) << "text: " << c.text;
}

// White space is recognised as whole characters, not bytes, so a broken sequence such as a lone
// \xc2 is kept.
TEST(Readings, Trim) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"\n  ge-0/0/0 \t\r\n", "ge-0/0/0"},
      {"a  b", "a  b"},
      {"\u2003x\u2029", "x"},        // em space, paragraph separator
      {"\u00a0\u0085y\u00a0", "y"},  // no-break space, next line
      {"\xc2", "\xc2"},              // a lone lead byte is not white space
      {"\xe9 ", "\xe9"},
      {"   ", ""},
      {"\u200bz", "\u200bz"},  // zero width space is not white space
  };
  for (const auto& c : cases)
    EXPECT_EQ(StripUnicodeWhitespace(c.text), c.want) << "text: " << c.text;
}

TEST(Readings, SumsSaturate) {
  EXPECT_EQ(engine::AddClamped(kMax, 1), kMax);
  EXPECT_EQ(engine::AddClamped(kMin, -1), kMin);
  EXPECT_EQ(engine::AddClamped(10, 5), 15);
}

}  // namespace
}  // namespace kyt::junos::collectors
