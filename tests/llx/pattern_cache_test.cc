// The cache of compiled patterns: compiled once, errors remembered, bounded.
#include "llx/pattern_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kyt::llx {
namespace {

// Exercises a bounded cache of compiled patterns through Compile and size(), and the matching
// rules through the free function PatternMatches, which takes no cache. Compile returns a result
// that holds either a pattern or an error, so it is tested before it is dereferenced. Failed
// patterns occupy entries too.
TEST(PatternCache, CompilesOncePerPattern) {
  PatternCache cache(4);
  auto first = cache.Compile("a+b");
  auto second = cache.Compile("a+b");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second) << "the same compiled pattern";
  EXPECT_EQ(cache.size(), 1u);
}

TEST(PatternCache, ErrorsNameThePatternAndAreRemembered) {
  PatternCache cache(4);
  // The second pass repeats the failing pattern. One entry at the end shows that the failure was
  // stored once, not added again.
  for (int i = 0; i < 2; ++i) {
    auto re = cache.Compile("a(b");
    ASSERT_FALSE(re);
    EXPECT_EQ(re.error().Message(), "Failed to compile regular expression: a(b");
  }
  EXPECT_EQ(cache.size(), 1u);
}

TEST(PatternCache, TheLeastRecentlyUsedPatternGoesFirst) {
  PatternCache cache(2);
  auto a = *cache.Compile("a");
  (void)cache.Compile("b");
  // This lookup reorders the entries: b is now the oldest, so c pushes out b and leaves a and c.
  // Eviction by insertion order would drop a instead.
  EXPECT_EQ(*cache.Compile("a"), a) << "a is now the most recent";
  (void)cache.Compile("c");  // b goes
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(*cache.Compile("a"), a);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(PatternCache, APatternBeyondItsMemoryBudgetFails) {
  PatternCache cache(2);
  // A thousand copies of the letter class: a program larger than one pattern may use.
  auto re = cache.Compile("\\pL{1000}");
  ASSERT_FALSE(re);
  EXPECT_EQ(re.error().Message(), "Failed to compile regular expression: \\pL{1000}");
  EXPECT_TRUE(cache.Compile("[a-z]{1000}")) << "a large pattern within the budget";
}

TEST(PatternCache, MatchesAnywhereWithPerlSyntax) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  // A dot does not match a newline, and x is still found in a text that is not valid UTF-8.
  const Case cases[] = {
      {"b", "abc", true},           {"^b", "abc", false},     {"", "", true},
      {"\\d+", "a1", true},         {"a.c", "a\nc", false},   {"(?i)ABC", "xabcx", true},
      {"\\p{L}", "\xc3\xa9", true}, {"x", "\xff\xfex", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto m = PatternMatches(c.pattern, c.text);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, c.want);
  }
}

TEST(PatternCache, ManyThreadsShareIt) {
  PatternCache cache(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 200; ++i) {
        // The index runs over 16 patterns, p0 to p15, twice the capacity, so entries are evicted
        // while other threads look patterns up.
        auto re = cache.Compile("p" + std::to_string((t + i) % 16));
        EXPECT_TRUE(re);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), 8u);
}

}  // namespace
}  // namespace kyt::llx
