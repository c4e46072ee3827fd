/*
 * Pins down how level names and numbers turn into Level values and back. ParseLevel takes a name
 * in any letter case, a decimal number that fits in a signed byte, or the empty string, and
 * returns a failure for the rest of the table. LevelName goes the other way and falls back to the
 * number where a level has no name.
 */
#include "logger/level.h"

#include <gtest/gtest.h>

namespace kyt::logger {
namespace {

TEST(ParseLevel, NamesNumbersAndFailures) {
  // When ok is false, want is not looked at, so failing rows leave it as {}.
  struct Case {
    std::string in;
    bool ok;
    Level want;
  };
  // The whole string has to match: " warn" and "2 " fail, and so does a second sign. The range
  // ends are covered from both sides, with 127 and -128 accepted, 128 and -129 refused.
  const Case cases[] = {
      {"trace", true, Level::kTrace},
      {"debug", true, Level::kDebug},
      {"info", true, Level::kInfo},
      {"warn", true, Level::kWarn},
      {"error", true, Level::kError},
      {"fatal", true, Level::kFatal},
      {"panic", true, Level::kPanic},
      {"disabled", true, Level::kDisabled},
      {"", true, Level::kNoLevel},
      {"DEBUG", true, Level::kDebug},
      {"WaRn", true, Level::kWarn},
      {"Disabled", true, Level::kDisabled},
      {"-1", true, Level::kTrace},
      {"0", true, Level::kDebug},
      {"2", true, Level::kWarn},
      {"7", true, Level::kDisabled},
      {"+3", true, Level::kError},
      {"127", true, static_cast<Level>(127)},
      {"-128", true, static_cast<Level>(-128)},
      {"42", true, static_cast<Level>(42)},
      {"128", false, {}},
      {"-129", false, {}},
      {"300", false, {}},
      {"99999999999999999999", false, {}},
      {"verbose", false, {}},
      {"warning", false, {}},
      {" warn", false, {}},
      {"2 ", false, {}},
      {"0x1", false, {}},
      {"++1", false, {}},
      {"-", false, {}},
      {"+", false, {}},
  };
  for (const auto& c : cases) {
    Result<Level> got = ParseLevel(c.in);
    // Stops the test on a mismatch, because the next step dereferences the result.
    ASSERT_EQ(got.has_value(), c.ok) << "'" << c.in << "'";
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << "'" << c.in << "'";
    }
  }
}

TEST(ParseLevel, DefaultIsWarn) {
  Result<Level> got = ParseLevel(kDefaultLevelName);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Level::kWarn);
}

TEST(LevelName, NamedAndNumbered) {
  EXPECT_EQ(LevelName(Level::kTrace), "trace");
  EXPECT_EQ(LevelName(Level::kInfo), "info");
  EXPECT_EQ(LevelName(Level::kPanic), "panic");
  EXPECT_EQ(LevelName(Level::kDisabled), "disabled");
  EXPECT_EQ(LevelName(Level::kNoLevel), "");
  EXPECT_EQ(LevelName(static_cast<Level>(42)), "42");
  EXPECT_EQ(LevelName(static_cast<Level>(-128)), "-128");
}

}  // namespace
}  // namespace kyt::logger
