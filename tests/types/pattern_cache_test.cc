// The cache of compiled patterns: syntax defaults, compile errors, reuse, eviction, the budget.
#include "types/pattern_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kyt::types {
namespace {

TEST(PatternCache, PerlLikeDefaults) {
  struct Case {
    const char* what;
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"Perl classes", R"(\d+)", "a12", true},
      {"dot stops at a line feed", "a.b", "a\nb", false},
      {"^ anchors at the start of the text, not of a line", "^b", "a\nb", false},
      {"$ anchors at the end of the text", "a$", "a\nb", false},
      {"flags syntax", "(?i)ABC", "xabcx", true},
      {"multi-line by flag", "(?m)^b", "a\nb", true},
      {"Unicode classes", R"(\p{Greek})", "abc\xce\xb1", true},
      {"non-greedy operators parse", "a+?", "aaa", true},
      {"the empty pattern matches everything", "", "", true},
  };
  PatternCache cache(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto re = cache.Compile(c.pattern);
    ASSERT_TRUE(re.has_value()) << re.error().Message();
    EXPECT_EQ(re2::RE2::PartialMatch(c.text, **re), c.matches);
  }
  // Under leftmost-longest matching the group would capture all of "aaa" despite the non-greedy
  // operator.
  auto re = cache.Compile("(a+?)");
  ASSERT_TRUE(re);
  std::string first;
  ASSERT_TRUE(re2::RE2::PartialMatch("aaa", **re, &first));
  EXPECT_EQ(first, "a") << "leftmost-first, not leftmost-longest";
}

TEST(PatternCache, ErrorsAreReturnedAndRemembered) {
  PatternCache cache(4);
  // The second round asks for the same broken pattern, and the size of 1 afterwards shows that it
  // added no second entry.
  for (int i = 0; i < 2; ++i) {
    auto re = cache.Compile("[");
    ASSERT_FALSE(re.has_value());
    EXPECT_EQ(re.error().Message(), "missing ]: [");
  }
  EXPECT_EQ(cache.size(), 1u) << "the failure is kept like a success";
  EXPECT_FALSE(cache.Compile("a\xff").has_value()) << "invalid UTF-8 in the pattern";
}

TEST(PatternCache, ATextIsCompiledOnce) {
  PatternCache cache(4);
  auto a = cache.Compile("x+");
  auto b = cache.Compile("x+");
  ASSERT_TRUE(a && b);
  // Equal pointers show that the second call returned the first compiled object.
  EXPECT_EQ(a->get(), b->get());
}

// With room for two, the order of use is a, b, a, so adding c pushes out b and leaves a.
TEST(PatternCache, LeastRecentlyUsedGoesFirst) {
  PatternCache cache(2);
  auto a = *cache.Compile("a");
  auto b = *cache.Compile("b");
  EXPECT_EQ(cache.Compile("a")->get(), a.get()) << "a is now the most recent";
  (void)cache.Compile("c");  // evicts b
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Compile("a")->get(), a.get());
  // The local b still holds the old object, so its address cannot be reused and the comparison is
  // reliable.
  EXPECT_NE(cache.Compile("b")->get(), b.get()) << "b was compiled again";
}

TEST(PatternCache, LongTextsAreNotKept) {
  PatternCache cache(4);
  // One byte above the limit for kept texts. The pattern still compiles and matches, but the cache
  // stays empty.
  std::string text(PatternCache::kMaxCachedText + 1, 'a');
  auto a = cache.Compile(text);
  ASSERT_TRUE(a);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(re2::RE2::FullMatch(text, **a));
}

TEST(PatternCache, APatternBeyondTheBudgetFails) {
  PatternCache cache(4);
  // Each repetition copies a large Unicode class; the program outgrows the budget.
  auto re = cache.Compile(R"((\p{L}|\p{N}){1000})");
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error().Message(), "pattern too large - compile failed");
  EXPECT_TRUE(cache.Compile(R"((\p{L}|\p{N}){100})").has_value()) << "a large but fair pattern";
}

TEST(PatternCache, ManyThreadsShareIt) {
  PatternCache cache(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index t is copied because the loop variable changes while the threads run, whereas the
    // cache is shared by reference.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        // Twelve patterns compete for eight places, so entries are evicted while other threads use
        // them. The offset t makes the threads start at different patterns.
        std::string p = "p" + std::to_string((i + t) % 12);
        auto re = cache.Compile(p);
        ASSERT_TRUE(re);
        // The pattern held in re must stay usable even if another thread evicts it from the cache
        // meanwhile.
        EXPECT_TRUE(re2::RE2::PartialMatch(p, **re));
      }
    });
  }
  // All threads have to finish before the size is read and the cache is destroyed.
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), 8u);
}

}  // namespace
}  // namespace kyt::types
