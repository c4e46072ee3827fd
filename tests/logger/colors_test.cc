/*
 * Checks how a colour profile is chosen from environment variables and a terminal flag, how a
 * colour number becomes an escape sequence for a profile, and how such sequences are put around
 * text and gathered in a theme. The environment comes in as a lookup function over a map, so the
 * cases neither read nor change the variables of the test process.
 */
#include "logger/colors.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kyt::logger {
namespace {

EnvLookup Env(std::map<std::string, std::string> vars) {
  // The lambda owns the map, so the lookup stays valid after Env returns.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    // Unset gives nullopt while a variable set to "" gives an empty string, which lets the table
    // test the two apart.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DetectProfile, EnvironmentAndTerminal) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool tty;
    Profile want;
  };
  // A non-empty NO_COLOR beats everything. Next comes CLICOLOR_FORCE, where "1" and "yes" count
  // but "0" and "" do not; it overrides CLICOLOR=0, CI, a dumb terminal and output that is no
  // terminal. Forcing gives at least kAnsi16, and a terminal with xterm-256color keeps kAnsi256.
  const Case cases[] = {
      {"not a terminal", {{"TERM", "xterm-256color"}}, false, Profile::kPlain},
      {"not a terminal, forced", {{"CLICOLOR_FORCE", "1"}}, false, Profile::kAnsi16},
      {"not a terminal, force 0",
       {{"CLICOLOR_FORCE", "0"}, {"TERM", "xterm-256color"}},
       false,
       Profile::kPlain},
      {"NO_COLOR wins over force",
       {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}},
       true,
       Profile::kPlain},
      {"NO_COLOR empty is ignored",
       {{"NO_COLOR", ""}, {"TERM", "xterm-256color"}},
       true,
       Profile::kAnsi256},
      {"CLICOLOR 0", {{"CLICOLOR", "0"}, {"TERM", "xterm-256color"}}, true, Profile::kPlain},
      {"CLICOLOR 0 with empty force",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", ""}, {"TERM", "xterm-256color"}},
       true,
       Profile::kPlain},
      {"CLICOLOR 0 but forced keeps the terminal",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}},
       true,
       Profile::kAnsi256},
      {"CI", {{"CI", "true"}, {"TERM", "xterm-256color"}}, true, Profile::kPlain},
      {"CI forced", {{"CI", "true"}, {"CLICOLOR_FORCE", "yes"}}, true, Profile::kAnsi16},
      {"cloud shell", {{"GOOGLE_CLOUD_SHELL", "true"}}, true, Profile::kAnsi256},
      {"COLORTERM in upper case",
       {{"COLORTERM", "TrueColor"}, {"TERM", "dumb"}},
       true,
       Profile::kAnsi256},
      {"COLORTERM 24bit", {{"COLORTERM", "24bit"}}, true, Profile::kAnsi256},
      {"COLORTERM other", {{"COLORTERM", "no"}, {"TERM", "xterm"}}, true, Profile::kAnsi16},
      {"kitty", {{"TERM", "xterm-kitty"}}, true, Profile::kAnsi256},
      {"alacritty", {{"TERM", "alacritty"}}, true, Profile::kAnsi256},
      {"linux console", {{"TERM", "linux"}}, true, Profile::kAnsi16},
      {"xterm", {{"TERM", "xterm"}}, true, Profile::kAnsi16},
      {"screen-256color", {{"TERM", "screen-256color"}}, true, Profile::kAnsi256},
      {"xterm-color", {{"TERM", "xterm-color"}}, true, Profile::kAnsi16},
      {"ansi", {{"TERM", "ansi"}}, true, Profile::kAnsi16},
      {"dumb", {{"TERM", "dumb"}}, true, Profile::kPlain},
      {"TERM is case-sensitive", {{"TERM", "XTERM"}}, true, Profile::kPlain},
      {"nothing set", {}, true, Profile::kPlain},
      {"dumb forced", {{"TERM", "dumb"}, {"CLICOLOR_FORCE", "1"}}, true, Profile::kAnsi16},
  };
  // EXPECT lets the loop go on after a mismatch, and the row's text tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(DetectProfile(Env(c.env), c.tty), c.want) << c.what;
}

TEST(ColorSequence, ByProfile) {
  // The 256-colour form is the prefix "38;5;" followed by the number; a plain profile gives an
  // empty string.
  EXPECT_EQ(ColorSequence(78, Profile::kAnsi256), "38;5;78");
  EXPECT_EQ(ColorSequence(78, Profile::kPlain), "");
  // Codes 0 to 7 add 30 and codes 8 to 15 count up from 90: 7 gives 37, and 9 gives 90 + (9 - 8) =
  // 91.
  struct Case {
    int code;
    std::string want;
  };
  // Basic codes map to themselves; the theme's pastels keep their hue; greys go by brightness.
  const Case cases16[] = {
      {1, "31"},   {7, "37"},   {9, "91"},   {15, "97"},  {75, "96"},
      {140, "95"}, {210, "91"}, {78, "92"},  {248, "37"}, {231, "97"},
      {16, "30"},  {21, "94"},  {204, "91"}, {212, "95"}, {117, "96"},
  };
  for (const auto& c : cases16)
    EXPECT_EQ(ColorSequence(c.code, Profile::kAnsi16), c.want) << c.code;
}

TEST(Colorize, WithAndWithoutSequence) {
  // The sequence goes between ESC[ and m, and ESC[0m after the text resets the style so that later
  // output is not coloured.
  EXPECT_EQ(Colorize("x", "38;5;210"), "\x1b[38;5;210mx\x1b[0m");
  // An empty sequence adds nothing, not even the reset, so plain output stays free of escape
  // codes.
  EXPECT_EQ(Colorize("x", ""), "x");
}

TEST(Theme, PositionsFollowTheTable) {
  Theme t = MakeTheme(Profile::kAnsi256);
  EXPECT_EQ(t.profile, Profile::kAnsi256);
  // Positions are not unique by colour: 1 and 8 both give 75.
  EXPECT_EQ(t.At(1), "38;5;75");
  EXPECT_EQ(t.At(2), "38;5;140");
  EXPECT_EQ(t.At(4), "38;5;210");
  EXPECT_EQ(t.At(8), "38;5;75");
  EXPECT_EQ(t.At(10), "38;5;78");
  EXPECT_EQ(t.At(11), "38;5;231");
  Theme p = MakeTheme(Profile::kPlain);
  // A plain theme keeps its positions, but each holds an empty sequence, which Colorize turns into
  // unchanged text.
  for (const auto& c : p.colors) EXPECT_EQ(c, "");
}

}  // namespace
}  // namespace kyt::logger
