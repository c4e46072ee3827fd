#include "utils/error.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace kyt {
namespace {

Result<int> Number(bool ok, int* calls) {
  ++*calls;
  if (!ok) return Fail("no number");
  return 7;
}

Status Check(bool ok, int* calls) {
  ++*calls;
  if (!ok) return Fail("check failed");
  return {};
}

// Called with two template arguments, whose comma the macros must take as part of the expression.
template <class Ok, class Count>
Status CheckAs(Ok ok, Count* calls) {
  return Check(ok, calls);
}
template <class Ok, class Count>
Result<int> NumberAs(Ok ok, Count* calls) {
  return Number(ok, calls);
}

// Both helpers: the expression runs once, an error goes back unchanged (the same error, not a
// copy of its text), and on success the function goes on.
Result<std::string> Twice(bool number_ok, bool check_ok, int* calls) {
  KYT_RETURN_IF_ERROR(CheckAs<bool, int>(check_ok, calls));
  KYT_ASSIGN_OR_RETURN(int n, NumberAs<bool, int>(number_ok, calls));
  std::unique_ptr<int> owned;
  KYT_ASSIGN_OR_RETURN(owned, Result<std::unique_ptr<int>>(std::make_unique<int>(n)));
  return std::to_string(n + *owned);
}

TEST(ErrorPropagation, ReturnsTheErrorOrGoesOn) {
  struct Case {
    bool number_ok, check_ok;
    const char* want;  // value or error text
    int calls;
  } cases[] = {
      {true, true, "14", 2},
      {false, true, "no number", 2},
      {true, false, "check failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    int calls = 0;
    Result<std::string> got = Twice(c.number_ok, c.check_ok, &calls);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(SharedErrors, FoundByIdentityNotText) {
  const Error wrapped = Error::Wrap(EndOfStream(), "reading the reply");
  EXPECT_TRUE(wrapped.Is(EndOfStream()));
  EXPECT_FALSE(wrapped.Is(TimedOut()));
  EXPECT_EQ(EndOfStream().Message(), "EOF");
  EXPECT_EQ(TimedOut().Message(), "timeout");
  // Another error that reads the same is not the end of the stream.
  EXPECT_FALSE(Error::New("EOF").Is(EndOfStream()));
}

}  // namespace
}  // namespace kyt
