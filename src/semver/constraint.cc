#include "semver/constraint.h"

#include <array>
#include <limits>

#include "utils/strings.h"

namespace kyt::semver {
namespace {

// Where a bound of a term comes from; n is the count of numbers written before the first wildcard.
enum class From {
  kOpen,     // no bound
  kWritten,  // the version as written, missing numbers 0
  kNext,     // one past the last written number: 1.2.x -> 1.3.0, 1.x -> 2.0.0, * -> beyond all
  kTilde,    // n >= 2: the next minor; n == 1: the next major
  kCaret,    // one past the first number that is not 0, or past the last written one
};

struct Bounds {
  From lower;
  bool lowerInclusive;
  From upper;
  bool upperInclusive;
  bool negated;
  bool ordering;
};

struct TermReading {
  std::string_view spelling;
  Bounds exact;     // a version without wildcards
  Bounds wildcard;  // a version with a wildcard
};

using F = From;
// Longer spellings first, so that ">=" is not read as ">" and "=".
constexpr std::array<TermReading, 11> kTermReadings = {{
    {"!=",
     {F::kWritten, true, F::kWritten, true, true, false},
     {F::kWritten, true, F::kNext, false, true, false}},
    {">=",
     {F::kWritten, true, F::kOpen, false, false, true},
     {F::kWritten, true, F::kOpen, false, false, true}},
    {"=>",
     {F::kWritten, true, F::kOpen, false, false, true},
     {F::kWritten, true, F::kOpen, false, false, true}},
    {"<=",
     {F::kOpen, false, F::kWritten, true, false, true},
     {F::kOpen, false, F::kNext, false, false, true}},
    {"=<",
     {F::kOpen, false, F::kWritten, true, false, true},
     {F::kOpen, false, F::kNext, false, false, true}},
    {"~>",
     {F::kWritten, true, F::kTilde, false, false, true},
     {F::kWritten, true, F::kTilde, false, false, true}},
    {">",
     {F::kWritten, false, F::kOpen, false, false, true},
     {F::kNext, true, F::kOpen, false, false, true}},
    {"<",
     {F::kOpen, false, F::kWritten, false, false, true},
     {F::kOpen, false, F::kWritten, false, false, true}},
    {"=",
     {F::kWritten, true, F::kWritten, true, false, false},
     {F::kWritten, true, F::kNext, false, false, true}},
    {"~",
     {F::kWritten, true, F::kTilde, false, false, true},
     {F::kWritten, true, F::kTilde, false, false, true}},
    {"^",
     {F::kWritten, true, F::kCaret, false, false, true},
     {F::kWritten, true, F::kCaret, false, false, true}},
}};
constexpr const TermReading& kBare = kTermReadings[8];
constexpr const TermReading& kAtLeast = kTermReadings[1];
constexpr const TermReading& kAtMost = kTermReadings[3];

// A version of a term: up to three numbers, wildcards for the rest.
struct Partial {
  Version version;  // missing and wild numbers 0
  int written = 0;  // numbers before the first wildcard or the end
  bool wildcard = false;
};

bool isWild(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

std::optional<Partial> readPartial(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Partial p;
  std::string_view rest;
  if (size_t at = text.find_first_of("-+"); at != std::string_view::npos) {
    rest = text.substr(at);
    text = text.substr(0, at);
  }
  int64_t* parts[] = {&p.version.major, &p.version.minor, &p.version.patch};
  int count = 0;
  while (true) {
    if (count == 3) return std::nullopt;
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (isWild(part)) {
      p.wildcard = true;
    } else {
      if (p.wildcard) return std::nullopt;  // a number after a wildcard
      auto n = detail::Number(part);
      if (!n) return std::nullopt;
      *parts[count] = *n;
      ++p.written;
    }
    ++count;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (!rest.empty()) {
    if (p.wildcard) return std::nullopt;
    auto full = Parse("0.0.0" + std::string(rest));
    if (!full) return std::nullopt;
    p.version.prerelease = std::move(full->prerelease);
    p.version.build = std::move(full->build);
  }
  return p;
}

// The version one past number i (0 major, 1 minor, 2 patch) of v; none beyond the largest.
std::optional<Version> bumped(const Version& v, int i) {
  int64_t parts[] = {v.major, v.minor, v.patch};
  if (parts[i] == std::numeric_limits<int64_t>::max()) return std::nullopt;
  ++parts[i];
  for (int j = i + 1; j < 3; ++j) parts[j] = 0;
  return Version{parts[0], parts[1], parts[2], {}, {}};
}

// A bound, or none meaning beyond every version.
std::optional<Version> bound(From from, const Partial& p) {
  const Version& v = p.version;
  switch (from) {
    case From::kOpen:
      return std::nullopt;
    case From::kWritten:
      return Version{v.major, v.minor, v.patch, v.prerelease, {}};
    case From::kNext:
      if (p.written == 0) return std::nullopt;
      return bumped(v, p.written - 1);
    case From::kTilde:
      if (p.written == 0) return std::nullopt;
      return bumped(v, p.written == 1 ? 0 : 1);
    case From::kCaret:
      if (p.written == 0) return std::nullopt;
      if (v.major != 0 || p.written == 1) return bumped(v, 0);
      if (v.minor != 0 || p.written == 2) return bumped(v, 1);
      return bumped(v, 2);
  }
  return std::nullopt;
}

Constraints::Term makeTerm(const TermReading& reading, const Partial& p) {
  const Bounds& b = p.wildcard ? reading.wildcard : reading.exact;
  Constraints::Term t;
  t.lowerInclusive = b.lowerInclusive;
  t.upperInclusive = b.upperInclusive;
  t.negated = b.negated;
  t.ordering = b.ordering;
  t.prerelease = !p.version.prerelease.empty();
  if (b.lower != From::kOpen) {
    t.lower = bound(b.lower, p);
    if (!t.lower) t.never = true;  // above everything
  }
  if (b.upper != From::kOpen) t.upper = bound(b.upper, p);
  return t;
}

kyt::Error badTerm(std::string_view term) {
  return kyt::Error::New("cannot read constraint term '" + std::string(term) + "'");
}

kyt::Result<std::vector<Constraints::Term>> readTerm(std::string_view text) {
  std::string_view term = StripAsciiWhitespace(text);
  if (size_t dash = term.find(" - "); dash != std::string_view::npos) {
    auto from = readPartial(StripAsciiWhitespace(term.substr(0, dash)));
    auto to = readPartial(StripAsciiWhitespace(term.substr(dash + 3)));
    if (!from || !to) return kyt::Fail(badTerm(term));
    std::vector terms{makeTerm(kAtLeast, *from), makeTerm(kAtMost, *to)};
    // One range: a pre-release on either side admits pre-releases to both ends.
    bool prerelease = terms[0].prerelease || terms[1].prerelease;
    for (Constraints::Term& t : terms) t.prerelease = prerelease;
    return terms;
  }
  const TermReading* reading = &kBare;
  std::string_view rest = term;
  for (const TermReading& r : kTermReadings) {
    if (term.starts_with(r.spelling)) {
      reading = &r;
      rest = StripAsciiWhitespace(term.substr(r.spelling.size()));
      break;
    }
  }
  auto p = readPartial(rest);
  if (!p) return kyt::Fail(badTerm(term));
  return std::vector{makeTerm(*reading, *p)};
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

}  // namespace

bool Constraints::Term::Check(const Version& v) const {
  if (never) return false;
  if (ordering && !v.prerelease.empty() && !prerelease) return false;
  bool in = true;
  if (lower) {
    int c = Compare(v, *lower);
    in = c > 0 || (c == 0 && lowerInclusive);
  }
  if (in && upper) {
    int c = Compare(v, *upper);
    in = c < 0 || (c == 0 && upperInclusive);
  }
  return negated ? !in : in;
}

kyt::Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints c;
  for (std::string_view alternative : split(text, "||")) {
    std::vector<Term> terms;
    for (std::string_view t : split(alternative, ",")) {
      KYT_ASSIGN_OR_RETURN(auto read, readTerm(t));
      terms.insert(terms.end(), read.begin(), read.end());
    }
    c.alternatives_.push_back(std::move(terms));
  }
  return c;
}

bool Constraints::Check(const Version& v) const {
  for (const auto& terms : alternatives_) {
    bool all = true;
    for (const Term& t : terms) {
      if (!t.Check(v)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace kyt::semver
