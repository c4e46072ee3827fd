// The colour profile of the terminal and the theme the console lines are coloured from.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kyt::logger {

enum class Profile { kPlain, kAnsi16, kAnsi256 };

// Reads one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The profile that the environment and standard output allow (standard output, not standard
// error: a host that reads the handshake from a pipe gets plain lines).
Profile DetectProfile(const EnvLookup& env, bool stdout_is_terminal);

// The SGR parameters for a 256-colour palette code under a profile: "38;5;N", "30"…"37" and
// "90"…"97" for the nearest basic colour, or empty (no colour) under plain.
std::string ColorSequence(int code, Profile profile);

// The text wrapped in the colour and the reset sequence, or the text alone without a sequence.
std::string Colorize(std::string_view text, std::string_view sequence);

// The eleven theme colours in their fixed order; positions 1, 2, 4, 8 and 10 colour the console.
inline constexpr std::array<int, 11> kThemeCodes = {75,  140, 248, 210, 78, 204,
                                                    212, 75,  117, 78,  231};

struct Theme {
  Profile profile = Profile::kPlain;
  std::array<std::string, 11> colors;  // sequences, index = position - 1

  const std::string& At(int position) const { return colors[static_cast<size_t>(position - 1)]; }
};

Theme MakeTheme(Profile profile);

// Made once at start from the process's environment and standard output.
const Theme& ProcessTheme();

}  // namespace kyt::logger
