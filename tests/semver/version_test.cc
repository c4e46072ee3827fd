// Reading semantic versions and their precedence.
#include "semver/version.h"

#include <gtest/gtest.h>

#include <vector>

namespace kyt::semver {
namespace {

TEST(Version, Reading) {
  struct Case {
    const char* text;
    bool ok;
    int64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre = {};
    std::vector<std::string> build = {};
  };
  const Case cases[] = {
      {"1.2.3", true, 1, 2, 3},
      {"v1.2.3", true, 1, 2, 3},
      {"1", true, 1, 0, 0},
      {"1.2", true, 1, 2, 0},
      {"01.002.0003", true, 1, 2, 3},
      {"9223372036854775807.0.0", true, INT64_MAX, 0, 0},
      {"1.2.3-beta.1", true, 1, 2, 3, {"beta", "1"}},
      {"1.2.3-x-y", true, 1, 2, 3, {"x-y"}},
      {"1.2.3+build.5", true, 1, 2, 3, {}, {"build", "5"}},
      {"1.2.3-rc.1+b-7", true, 1, 2, 3, {"rc", "1"}, {"b-7"}},
      {"1.2-rc", true, 1, 2, 0, {"rc"}},
      {"9223372036854775808.0.0", false},
      {"1.2.3.4", false},
      {"", false},
      {"v", false},
      {"V1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"1..3", false},
      {"1.2.", false},
      {"-1.2.3", false},
      {"1.2.3-", false},
      {"1.2.3-a..b", false},
      {"1.2.3+", false},
      {"1.2.3-a_b", false},
      {"1.2.3-\xc3\xa9", false},
      {"1.x", false},
      {"abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Parse(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->prerelease, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

// Each version sorts before the next one, and after every one before it.
TEST(Version, Precedence) {
  const char* ascending[] = {
      "0.0.1",
      "0.9.9",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",                       // numeric identifiers compare as numbers
      "1.0.0-99999999999999999999999",  // longer than any integer
      "1.0.0-alpha",                    // numeric identifiers sort before alphanumeric ones
      "1.0.0-alpha.1",                  // a longer list sorts after its prefix
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.2.3",
      "1.10.0",
      "2.0.0",
      "10.0.0",
      "9223372036854775807.0.0",
  };
  std::vector<Version> vs;
  for (const char* t : ascending) vs.push_back(*Parse(t));
  for (size_t i = 0; i < vs.size(); ++i) {
    for (size_t j = 0; j < vs.size(); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " against " + ascending[j]);
      EXPECT_EQ(Compare(vs[i], vs[j]), i < j ? -1 : (i > j ? 1 : 0));
    }
  }
}

TEST(Version, EqualInPrecedence) {
  const std::pair<const char*, const char*> same[] = {
      {"1.0", "1.0.0"},    {"v1.2.3", "1.2.3"},     {"1.2.3+build5", "1.2.3+build6"},
      {"01.2.3", "1.2.3"}, {"1.0.0-01", "1.0.0-1"},
  };
  for (const auto& [a, b] : same) {
    SCOPED_TRACE(std::string(a) + " and " + b);
    EXPECT_EQ(Compare(*Parse(a), *Parse(b)), 0);
  }
}

}  // namespace
}  // namespace kyt::semver
