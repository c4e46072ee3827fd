/*
 * Checks a list of errors that can itself be used as an error: how it prints, what adding skips,
 * and how filtering and deduplicating build new lists. Helpers turn strings into lists and back,
 * so most expectations compare plain text. Where two errors read the same, the tests compare the
 * errors themselves, because equality goes by identity. The last tests follow wrapped errors back
 * to their cause.
 */
#include "utils/error_list.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/strings.h"

namespace kyt {
namespace {

// Each text becomes a new error, so equal texts give errors that read the same but are not equal.
Errors ListOf(const std::vector<std::string>& texts) {
  Errors list;
  for (const auto& t : texts) list.Add(Error::New(t));
  return list;
}

std::vector<std::string> Texts(const Errors& list) {
  std::vector<std::string> out;
  for (const auto& e : list.List()) out.push_back(e.Message());
  return out;
}

// Only a count of one takes the singular. A line feed inside an error's text is kept as it is,
// without indenting the line after it.
TEST(ErrorsText, ByCount) {
  struct Case {
    std::vector<std::string> texts;
    std::string want;
  };
  const Case cases[] = {
      {{}, "0 errors occurred:\n"},
      {{"x"}, "1 error occurred:\n\t* x\n"},
      {{"a", "b"}, "2 errors occurred:\n\t* a\n\t* b\n"},
      {{"line one\nline two"}, "1 error occurred:\n\t* line one\nline two\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListOf(c.texts).Message(), c.want);
    EXPECT_EQ(ListOf(c.texts).AsError().Message(), c.want);
  }
}

// A list inside a list is written where it stands, its line ending after its own last line.
TEST(ErrorsText, ListsInsideListsInPlace) {
  Errors inner = ListOf({"b", "c"});
  Errors list;
  list.Add(Error::New("a"), inner.AsError(), Error::New("d"));
  // The inner list counts as one error of the outer three. Its text already ends in a line feed,
  // so the one the outer list adds leaves an empty line.
  EXPECT_EQ(list.Message(),
            "3 errors occurred:\n\t* a\n\t* 2 errors occurred:\n\t* b\n\t* c\n\n\t* d\n");
}

// However many errors a list holds, however long they are and however deep lists nest, its text
// stays within the budget, cut at a character boundary and marked.
TEST(ErrorsText, StaysWithinItsBudget) {
  // Every pass puts the error so far into a list of one, giving as many levels as depth says.
  auto nested = [](size_t depth) {
    Error e = Error::New("innermost");
    for (size_t i = 0; i < depth; ++i) e = Errors({e}).AsError();
    return e;
  };
  std::vector<std::string> many(10'000, "x");
  // A two-byte character across the place where the text is cut.
  std::string straddling(Errors::kMaxText - 26, 'a');
  // The 100 bytes added here carry the text past the budget, so it has to be cut.
  for (size_t i = 0; i < 50; ++i) straddling += "\xc3\xa9";
  struct Case {
    const char* what;
    Error error;
    const char* exact;  // null: cut at the budget
  };
  const Case cases[] = {
      {"a few", ListOf({"a", "b"}).AsError(), "2 errors occurred:\n\t* a\n\t* b\n"},
      {"ten thousand errors", ListOf(many).AsError(), nullptr},
      {"one long error", ListOf({std::string(1 << 20, 'l')}).AsError(), nullptr},
      {"a character at the cut", ListOf({straddling}).AsError(), nullptr},
      // Written without recursion, released one list at a time.
      {"lists nested 100,000 deep", nested(100'000), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.error.Message();
    if (c.exact != nullptr) {
      EXPECT_EQ(text, c.exact);
      continue;
    }
    EXPECT_LE(text.size(), Errors::kMaxText);
    // The text may fall a few bytes short, because the cut moves back to the start of a character
    // it would split. It should not lose more than that.
    EXPECT_GE(text.size(), Errors::kMaxText - 6);
    EXPECT_TRUE(text.ends_with("…\n"));
    EXPECT_TRUE(IsValidUtf8(text));
  }
}

// Add takes any mix of errors, optionals, statuses and results. Whatever holds no error adds
// nothing, and the rest go in by argument order.
TEST(ErrorsAdd, SkipsMissingKeepsOrder) {
  const std::optional<Error> none;
  const std::optional<Error> b(Error::New("b"));
  const Status ok;
  const Result<int> failed = Fail("c");
  const Result<int> value = 7;

  Errors list;
  list.Add();
  list.Add(none, ok, value);
  EXPECT_TRUE(list.IsEmpty());

  list.Add(Error::New("a"), none, b, failed, value);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ErrorsIsEmpty, MissingAndEmpty) {
  // The free function accepts a null pointer and counts it as empty, which the member could not be
  // asked.
  EXPECT_TRUE(IsEmpty(nullptr));
  Errors list;
  EXPECT_TRUE(IsEmpty(&list));
  list.Add(Error::New("x"));
  EXPECT_FALSE(IsEmpty(&list));
  EXPECT_FALSE(list.IsEmpty());
}

TEST(ErrorsFilter, DropsMatchesLeavesReceiver) {
  Errors list = ListOf({"keep 1", "drop", "keep 2"});
  // A true answer from the predicate drops the error; the result is a separate list, and the
  // original keeps all three.
  Errors kept = list.Filter([](const Error& e) { return e.Message() == "drop"; });
  EXPECT_EQ(Texts(kept), (std::vector<std::string>{"keep 1", "keep 2"}));
  EXPECT_EQ(list.List().size(), 3u);

  Errors none = list.Filter([](const Error&) { return true; });
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.Message(), "0 errors occurred:\n");
}

// An empty list gives no error at all, rather than an error that reports zero of them.
TEST(ErrorsDeduplicate, EmptyGivesNoError) { EXPECT_FALSE(Errors().Deduplicate().has_value()); }

// Errors are the same here when their texts are. The kept "x" stands before "y" although it was
// added after it.
TEST(ErrorsDeduplicate, OnePerTextLastKept) {
  Error first = Error::New("x");
  Error last = Error::New("x");
  Errors list;
  list.Add(first, Error::New("y"), last);

  std::optional<Error> got = list.Deduplicate();
  ASSERT_TRUE(got.has_value());
  const Errors* dedup = got->As<Errors>();
  ASSERT_NE(dedup, nullptr);
  ASSERT_EQ(dedup->List().size(), 2u);
  EXPECT_EQ(Texts(*dedup), (std::vector<std::string>{"x", "y"}));
  // The later of the two "x" errors is the one kept, by identity.
  EXPECT_TRUE(dedup->List()[0] == last);
  EXPECT_FALSE(dedup->List()[0] == first);
  EXPECT_EQ(list.List().size(), 3u);
}

TEST(ErrorsDeduplicate, SameTextTwicePrintsAsOne) {
  std::optional<Error> got = ListOf({"x", "x"}).Deduplicate();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Message(), "1 error occurred:\n\t* x\n");

  // A single error comes back as a new list of one.
  Errors one = ListOf({"x"});
  got = one.Deduplicate();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Message(), "1 error occurred:\n\t* x\n");
  EXPECT_NE(got->As<Errors>(), &one);
}

// Wrapping puts the context before the list's whole text, and As looks through the wrapper to find
// the list.
TEST(ErrorsAsError, FoundThroughWrap) {
  Error wrapped = Error::Wrap(ListOf({"a"}).AsError(), "context");
  EXPECT_EQ(wrapped.Message(), "context: 1 error occurred:\n\t* a\n");
  ASSERT_NE(wrapped.As<Errors>(), nullptr);
  EXPECT_EQ(wrapped.As<Errors>()->List().size(), 1u);
}

TEST(Wrap, MessageThenCauseAndCauseReachable) {
  Error cause = Error::New("c");
  Error wrapped = Error::Wrap(cause, "m");
  EXPECT_EQ(wrapped.Message(), "m: c");
  ASSERT_NE(wrapped.Unwrap(), nullptr);
  EXPECT_TRUE(*wrapped.Unwrap() == cause);
  EXPECT_TRUE(wrapped.Is(cause));
  // The search for a cause goes down through more than one wrapper.
  EXPECT_TRUE(Error::Wrap(wrapped, "outer").Is(cause));
  EXPECT_EQ(Error::Wrap(wrapped, "outer").Message(), "outer: m: c");
  // A new error with the cause's text is still a different error.
  EXPECT_FALSE(wrapped.Is(Error::New("c")));
}

}  // namespace
}  // namespace kyt
