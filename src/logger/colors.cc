/*
 * Works out how much colour standard output can take and turns palette codes into SGR parameters
 * for that depth. Environment overrides are judged first, then the terminal, and the resulting
 * profile is applied to the theme codes in one pass, so later colouring just wraps text in a ready
 * string. Under the plain profile those strings are empty, which makes the wrapping a plain copy
 * and spares callers a profile check.
 */
#include "logger/colors.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "utils/strings.h"

namespace kyt::logger {
namespace {

bool NonEmpty(const std::optional<std::string>& v) { return v.has_value() && !v->empty(); }

Profile TerminalProfile(const EnvLookup& env, bool stdout_is_terminal) {
  if (!stdout_is_terminal || NonEmpty(env("CI"))) return Profile::kPlain;
  if (env("GOOGLE_CLOUD_SHELL").value_or("") == "true") return Profile::kAnsi256;
  std::string colorterm = AsciiLower(env("COLORTERM").value_or(""));
  if (colorterm == "yes" || colorterm == "true" || colorterm == "24bit" ||
      colorterm == "truecolor") {
    return Profile::kAnsi256;
  }
  std::string term = env("TERM").value_or("");
  for (std::string_view full :
       {"rio", "contour", "wezterm", "alacritty", "xterm-kitty", "xterm-ghostty"}) {
    if (term == full) return Profile::kAnsi256;
  }
  if (term == "linux" || term == "xterm") return Profile::kAnsi16;
  // Must come before the "color" test, which also matches these names: "screen-256color" would
  // otherwise drop to 16 colours.
  if (term.find("256color") != std::string::npos) return Profile::kAnsi256;
  if (term.find("color") != std::string::npos || term.find("ansi") != std::string::npos) {
    return Profile::kAnsi16;
  }
  return Profile::kPlain;
}

struct Rgb {
  int r, g, b;
};

// The xterm palette: 16 basic colours, a 6x6x6 cube, then 24 greys.
Rgb PaletteRgb(int code) {
  static constexpr Rgb kBasic[16] = {
      {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
      {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
      {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  if (code < 16) return kBasic[code];
  if (code < 232) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    int i = code - 16;
    return {kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
  }
  int v = 8 + 10 * (code - 232);
  return {v, v, v};
}

// Keeps the hue rather than the distance: plain RGB distance sends every pastel of the theme to
// light grey, which would make all levels look alike on a 16-colour terminal.
int NearestBasic(int code) {
  if (code < 16) return code;
  Rgb c = PaletteRgb(code);
  int hi = std::max({c.r, c.g, c.b});
  int lo = std::min({c.r, c.g, c.b});
  // Cube levels differ by at least 40, so a spread under 32 means three equal channels; brightness
  // alone then picks black, dark grey, light grey or white.
  if (hi - lo < 32) {
    if (hi < 64) return 0;
    if (hi < 160) return 8;
    if (hi < 224) return 7;
    return 15;
  }
  // A channel counts as lit when it rises at least half the spread above the lowest. Code 75 is
  // {95, 175, 255}: the spread is 160 and half is 80, so green and blue are lit, bits is 6, and
  // the bright 255 adds 8 to give 14.
  int half = (hi - lo) / 2;
  int bits = (c.r - lo >= half ? 1 : 0) | (c.g - lo >= half ? 2 : 0) | (c.b - lo >= half ? 4 : 0);
  return bits + (hi > 192 ? 8 : 0);
}

}  // namespace

Profile DetectProfile(const EnvLookup& env, bool stdout_is_terminal) {
  std::optional<std::string> force = env("CLICOLOR_FORCE");
  bool forced = NonEmpty(force) && *force != "0";
  // Tested before the forced flag is used, so NO_COLOR wins even over CLICOLOR_FORCE.
  if (NonEmpty(env("NO_COLOR"))) return Profile::kPlain;
  std::optional<std::string> clicolor = env("CLICOLOR");
  if (clicolor.has_value() && *clicolor == "0" && !forced) return Profile::kPlain;
  Profile p = TerminalProfile(env, stdout_is_terminal);
  // Forcing lifts plain to 16 colours, not 256: a pipe with CLICOLOR_FORCE=1 gets 16 even if TERM
  // names a 256-colour terminal.
  if (forced && p == Profile::kPlain) return Profile::kAnsi16;
  return p;
}

std::string ColorSequence(int code, Profile profile) {
  code = std::clamp(code, 0, 255);
  switch (profile) {
    case Profile::kAnsi256:
      return "38;5;" + std::to_string(code);
    case Profile::kAnsi16: {
      int n = NearestBasic(code);
      return std::to_string(n < 8 ? 30 + n : 90 + n - 8);
    }
    case Profile::kPlain:
      break;
  }
  return "";
}

std::string Colorize(std::string_view text, std::string_view sequence) {
  if (sequence.empty()) return std::string(text);
  std::string out;
  // The 7 is two bytes of opening escape, the final m and four bytes of reset.
  out.reserve(text.size() + sequence.size() + 7);
  out += "\x1b[";
  out += sequence;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

Theme MakeTheme(Profile profile) {
  Theme t;
  t.profile = profile;
  for (size_t i = 0; i < kThemeCodes.size(); ++i)
    t.colors[i] = ColorSequence(kThemeCodes[i], profile);
  return t;
}

const Theme& ProcessTheme() {
  static const Theme theme = MakeTheme(DetectProfile(
      [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      isatty(STDOUT_FILENO) == 1));
  return theme;
}

// Colours are chosen once, from the environment the process started with.
[[maybe_unused]] static const bool kMadeAtStart = (ProcessTheme(), true);

}  // namespace kyt::logger
