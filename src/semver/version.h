// Semantic versions: reading and precedence.
//
// A version text is an optional "v", one to three dot-separated runs of decimal digits (missing
// minor and patch numbers count as 0; each number fits a signed 64-bit integer; leading zeros are
// accepted), then optionally "-" and dot-separated pre-release identifiers, then optionally "+"
// and dot-separated build identifiers. Identifiers are non-empty runs of ASCII letters, digits
// and "-". Nothing else, no surrounding blanks.
//
// Precedence: major, minor and patch numerically; a version with a pre-release sorts before the
// same version without one; pre-release identifiers one by one, numeric ones numerically and
// before alphanumeric ones, alphanumeric ones bytewise, a longer list after its own prefix; build
// identifiers take no part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyt::semver {

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::vector<std::string> prerelease;
  std::vector<std::string> build;
};

std::optional<Version> Parse(std::string_view text);

// -1, 0 or 1.
int Compare(const Version& a, const Version& b);

namespace detail {
// A run of decimal digits as a number that fits int64; none for anything else.
std::optional<int64_t> Number(std::string_view digits);
// Dot-separated non-empty identifiers of letters, digits and "-".
std::optional<std::vector<std::string>> Identifiers(std::string_view text);
}  // namespace detail

}  // namespace kyt::semver
