/*
 * Packs a plain number or a CVSS v3 vector into a short byte string, and turns such bytes back
 * into a number or text. The first byte picks the kind; for a vector, most of the others index the
 * weight tables below, so the letter order used in packing must match the order of the weights.
 * Packing computes no score: cvssv3score does that when the bytes are read, and both readers go
 * through it for kind 1.
 */
#include "types/score.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "utils/strings.h"

namespace kyt::types {
namespace {

constexpr std::array<double, 4> kAttackVector = {0.85, 0.62, 0.55, 0.2};
constexpr std::array<double, 2> kAttackComplexity = {0.77, 0.44};
// Codes 0-2 with scope changed, 3-5 with scope unchanged.
constexpr std::array<double, 6> kPrivilegesRequired = {0.85, 0.68, 0.5, 0.85, 0.62, 0.27};
constexpr std::array<double, 2> kUserInteraction = {0.85, 0.62};
constexpr std::array<double, 3> kImpact = {0.56, 0.22, 0};

constexpr std::string_view kParseError = "cannot parse this CVSS vector into a Korvat score";
constexpr size_t kVectorLength = 44;  // through the availability letter

// Index of the upper-cased letter in `letters`, or 0 when it is none of them.
uint8_t code(char c, std::string_view letters) {
  char u = AsciiUpper(c);
  size_t i = letters.find(u);
  return i == std::string_view::npos ? 0 : static_cast<uint8_t>(i);
}

}  // namespace

kyt::Result<std::string> scoreVector(int64_t n) {
  if (n < 0 || n > 100) return kyt::Fail(kyt::Errorf("Not a valid score ({})", n));
  // The braces build a two-byte string from a list of characters; the range check above keeps n
  // within one byte.
  return std::string{'\0', static_cast<char>(n)};
}

kyt::Result<std::string> scoreString(std::string_view text) {
  if (!text.starts_with("CVSS:3.0/") && !text.starts_with("CVSS:3.1/")) {
    return kyt::Fail(std::string(kParseError));
  }
  return cvssv3vector(text);
}

kyt::Result<std::string> cvssv3vector(std::string_view t) {
  // The letters are read at fixed offsets, the last at 43, so a shorter text would be read past
  // its end.
  if (t.size() < kVectorLength) return kyt::Fail(std::string(kParseError));
  std::string b(9, '\0');
  b[0] = 1;
  b[1] = static_cast<char>(code(t[12], "NALP"));
  b[2] = static_cast<char>(code(t[17], "LH"));
  char scope = AsciiUpper(t[31]);
  if (scope == 'C') {
    b[5] = 1;
    b[3] = static_cast<char>(code(t[22], "NLH"));
  } else if (scope == 'U') {
    // With the scope unchanged the code moves to the second half of the privileges table: L is 3 +
    // 1 = 4, weight 0.62, against code 1 and 0.68 when changed.
    b[3] = static_cast<char>(3 + code(t[22], "NLH"));
  }
  b[4] = static_cast<char>(code(t[27], "NR"));
  b[6] = static_cast<char>(code(t[35], "HLN"));
  b[7] = static_cast<char>(code(t[39], "HLN"));
  b[8] = static_cast<char>(code(t[43], "HLN"));
  return b;
}

std::optional<double> cvssv3score(std::string_view bytes) {
  if (bytes.size() < 9) return std::nullopt;
  auto at = [&](int i) { return static_cast<uint8_t>(bytes[i]); };
  if (at(1) >= kAttackVector.size() || at(2) >= kAttackComplexity.size() ||
      at(3) >= kPrivilegesRequired.size() || at(4) >= kUserInteraction.size() ||
      at(6) >= kImpact.size() || at(7) >= kImpact.size() || at(8) >= kImpact.size()) {
    return std::nullopt;
  }
  bool changed = at(5) == 1;
  double c = kImpact[at(6)], i = kImpact[at(7)], a = kImpact[at(8)];
  double iss = 1 - ((1 - c) * (1 - i)) * (1 - a);
  double impact = changed ? (iss - 0.029) * 7.52 - 3.25 * std::pow(iss - 0.02, 15) : 6.42 * iss;
  double exploitability =
      (((8.22 * kAttackVector[at(1)]) * kAttackComplexity[at(2)]) * kPrivilegesRequired[at(3)]) *
      kUserInteraction[at(4)];
  // Without impact the score is 0; otherwise exploitability alone would give a positive sum.
  if (iss <= 0) return 0.0;
  double sum = impact + exploitability;
  if (changed) sum *= 1.08;
  if (sum > 10) sum = 10;
  // Rounds up to one decimal: AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H gives about 5.87 + 3.89 = 9.76,
  // so 9.8.
  return -std::floor(-sum * 10) / 10;
}

kyt::Result<int64_t> scoreValue(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0) return static_cast<uint8_t>(bytes[1]);
  if (!bytes.empty() && bytes[0] == 1) {
    // The scale is reversed: a base score of 9.8 becomes 100 - 98 = 2, and 0.0 becomes 100.
    if (auto base = cvssv3score(bytes)) return static_cast<int64_t>(100 - *base * 10);
  }
  return kyt::Fail("unknown score value");
}

std::string ScoreString(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0) return std::to_string(static_cast<uint8_t>(bytes[1]));
  if (!bytes.empty() && bytes[0] == 1) {
    if (auto base = cvssv3score(bytes)) return fmt::format("{:.2f} (CVSSv3)", *base);
  }
  return "<unknown-score-type>";
}

}  // namespace kyt::types
