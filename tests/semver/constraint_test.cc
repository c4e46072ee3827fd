// Range constraints: every reading of the table in constraint.h, with the pre-release rule.
#include "semver/constraint.h"

#include <gtest/gtest.h>

namespace kyt::semver {
namespace {

struct Case {
  const char* constraint;
  const char* in;   // versions that satisfy it, blank-separated
  const char* out;  // versions that do not
};

std::vector<std::string> words(const char* s) {
  std::vector<std::string> out;
  std::string w;
  for (const char* p = s; *p; ++p) {
    if (*p == ' ') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += *p;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraint);
    auto parsed = Constraints::Parse(c.constraint);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    for (const std::string& v : words(c.in)) {
      EXPECT_TRUE(parsed->Check(*Parse(v))) << v << " should satisfy it";
    }
    for (const std::string& v : words(c.out)) {
      EXPECT_FALSE(parsed->Check(*Parse(v))) << v << " should not satisfy it";
    }
  }
}

TEST(Constraints, Comparisons) {
  check({
      {"=1.2.3", "1.2.3 v1.2.3 1.2.3+b", "1.2.4 1.2.3-rc"},
      {"1.2.3", "1.2.3", "1.2.2"},
      {"=1.2", "1.2.0", "1.2.1"},
      {"!=1.2.3", "1.2.4 1.2.3-rc 0.1", "1.2.3 1.2.3+b"},
      {">1.2.3", "1.2.4 2.0", "1.2.3 1.0 1.3.0-rc"},
      {">=1.2.3", "1.2.3 9.0", "1.2.2"},
      {"=>1.2.3", "1.2.3", "1.2.2"},
      {"<1.2.3", "1.2.2 0.0.1", "1.2.3 1.2.3-rc"},
      {"<=1.2.3", "1.2.3 1.0", "1.2.4"},
      {"=<1.2.3", "1.2.3", "1.2.4"},
      {">= 1.0", "1.0.0 1.5.0", "0.9.9"},
      {"  <  2  ", "1.99.99", "2.0.0"},
      {"v1.2.3", "1.2.3", "1.2.4"},
  });
}

TEST(Constraints, TildeAndCaret) {
  check({
      {"~1.2.3", "1.2.3 1.2.99", "1.3.0 1.2.2"},
      {"~>1.2.3", "1.2.3 1.2.99", "1.3.0"},
      {"~1.2", "1.2.0 1.2.9", "1.3.0 1.1.9"},
      {"~1", "1.0.0 1.9.9", "2.0.0 0.9.9"},
      {"^1.2.3", "1.2.3 1.9.0", "2.0.0 1.2.2"},
      {"^1.2", "1.2.0 1.99.0", "2.0.0"},
      {"^1", "1.0.0 1.9.9", "2.0.0"},
      {"^0.2.3", "0.2.3 0.2.9", "0.3.0 0.2.2"},
      {"^0.2", "0.2.0 0.2.9", "0.3.0"},
      {"^0.0.3", "0.0.3", "0.0.4 0.0.2"},
      {"^0.0", "0.0.0 0.0.9", "0.1.0"},
      {"^0", "0.0.0 0.9.9", "1.0.0"},
      {"~1.2.x", "1.2.0 1.2.9", "1.3.0"},
      {"^1.x", "1.0.0 1.9.0", "2.0.0"},
      {"^*", "0.0.0 99.0.0", ""},
      {"~9223372036854775807", "9223372036854775807.5.0", "1.0.0"},
  });
}

TEST(Constraints, Wildcards) {
  check({
      {"1.2.x", "1.2.0 1.2.99", "1.3.0 1.1.0"},
      {"=1.2.X", "1.2.0", "1.3.0"},
      {"1.2.*", "1.2.5", "1.3.0"},
      {"1.x", "1.0.0 1.99.0", "2.0.0 0.9.0"},
      {"1.x.x", "1.5.5", "2.0.0"},
      {"*", "0.0.0 1.0.0 99.9.9", "1.0.0-rc1"},
      {"x", "5.0.0", ""},
      {"!=1.2.x", "1.3.0 1.1.9", "1.2.0 1.2.7"},
      {">1.2.x", "1.3.0", "1.2.9"},
      {">=1.2.x", "1.2.0", "1.1.9"},
      {"<1.2.x", "1.1.9", "1.2.0"},
      {"<=1.2.x", "1.2.9", "1.3.0"},
      {">*", "", "0.0.0 99.0.0"},
      {"<*", "", "0.0.0 99.0.0"},
      {"<=*", "0.0.0 99.0.0", ""},
      {"!=*", "", "1.0.0"},
  });
}

TEST(Constraints, HyphenRangesAndCombinations) {
  check({
      {"1.2 - 1.4.5", "1.2.0 1.4.5", "1.1.9 1.4.6"},
      {"1.2.3 - 2", "2.0.0", "2.0.1"},
      {"1.2 - 1.4.x", "1.4.9", "1.5.0"},
      {"1.0.0-alpha - 2.0.0", "1.5.0-rc1 1.0.0-alpha", "2.0.1"},
      {">=1.0, <2.0", "1.0.0 1.9.9", "2.0.0 0.9.0"},
      {">= 1.0 , <= 2.0", "2.0.0", "2.0.1"},
      {"<1.0 || >=3.0", "0.5.0 3.0.0", "1.0.0 2.9.9"},
      {"^1.2 || ~3.4, !=3.4.2", "1.5.0 3.4.1", "3.4.2 2.0.0"},
  });
}

TEST(Constraints, PreReleases) {
  check({
      {">=1.0, <=2.0", "1.5.0", "1.5.0-rc1"},
      {">=1.0.0-alpha", "1.0.0-beta 1.5.0-rc1 1.0.0", "0.9.0-rc1"},
      {"<2.0.0-0", "1.5.0-rc1 1.9.9", "2.0.0-0"},
      {"~1.2.3", "", "1.2.4-rc"},
      {"^1.2.3-beta.2", "1.2.3-beta.3 1.2.3 1.9.9-x", "1.2.3-beta.1"},
      {"=1.2.3-rc", "1.2.3-rc", "1.2.3"},
      {"1.2-rc", "1.2.0-rc", "1.2.0"},
      {"!=1.0.0", "1.0.0-rc", ""},
  });
}

TEST(Constraints, Unreadable) {
  const char* bad[] = {
      "",        "   ",      ">= =1.0",         ">=1.0 <2.0",
      "1.0 2.0", ">=1.0,",   "|| 1.0",          ">=abc",
      "1.2.3.4", "1.x.2",    "1.x-beta",        "~",
      "<>1.0",   "1.0 -2.0", "1.0 - 2.0 - 3.0", ">=9223372036854775808",
  };
  for (const char* c : bad) {
    SCOPED_TRACE(c);
    auto parsed = Constraints::Parse(c);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().Message().empty());
  }
}

}  // namespace
}  // namespace kyt::semver
