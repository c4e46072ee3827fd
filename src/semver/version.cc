/*
 * Reads a version text from its right end inwards: Parse cuts off the build part, then the
 * pre-release part, and hands what is left to detail::Number one dotted piece at a time. Compare
 * works on the parsed structs and returns at the first difference it finds. A text that breaks the
 * grammar gives no version at all, not a partly filled one.
 */
#include "semver/version.h"

#include <algorithm>
#include <limits>

namespace kyt::semver {
namespace detail {

std::optional<int64_t> Number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tested before multiplying, so n * 10 + d cannot overflow. With n = 922337203685477580, a
    // digit 7 passes and gives the int64 maximum, while a digit 8 lowers the bound to
    // 922337203685477579 and is refused.
    if (n > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::vector<std::string>> Identifiers(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t dot = text.find('.');
    std::string_view id = text.substr(0, dot);
    // Also catches a trailing dot: "a." leaves an empty rest, which comes round once more and
    // fails here.
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return std::nullopt;
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace detail

namespace {

bool numeric(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers may be longer than any integer: compare without leading zeros, by length,
// then by digits.
int compareDigits(std::string_view a, std::string_view b) {
  // An all-zero identifier gives npos, which min turns into the full size, so "000" becomes empty
  // and equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareIdentifier(std::string_view a, std::string_view b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) return compareDigits(a, b);
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<Version> Parse(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  // Build is cut first because its identifiers may contain '-': in "1.2.3+a-b" an earlier dash
  // search would split inside it.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto build = detail::Identifiers(text.substr(plus + 1));
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = detail::Identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    v.prerelease = std::move(*pre);
    text = text.substr(0, dash);
  }
  int64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int64_t* part : parts) {
    size_t dot = text.find('.');
    auto n = detail::Number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *part = *n;
    // Returning at the last piece leaves the later numbers at 0, so "1.2" has patch 0.
    if (dot == std::string_view::npos) return v;
    text.remove_prefix(dot + 1);
  }
  return std::nullopt;  // a fourth part
}

int Compare(const Version& a, const Version& b) {
  if (int c = sign(a.major, b.major)) return c;
  if (int c = sign(a.minor, b.minor)) return c;
  if (int c = sign(a.patch, b.patch)) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compareIdentifier(a.prerelease[i], b.prerelease[i])) return c;
  }
  return sign(static_cast<int64_t>(a.prerelease.size()), static_cast<int64_t>(b.prerelease.size()));
}

}  // namespace kyt::semver
