// Compiled code runs the scalar operators through the built-in table.
#include <gtest/gtest.h>

#include "llx/testing/code_builder.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::Key;
using testing::RunCode;
namespace lit = testing::lit;

// The chain gives 12, then 10, then 10 > 9.5, so the left side of "&&" is true and the right side
// has to be computed as well. Each key names the type of the right operand, which is why an int is
// compared through the float row of ">".
TEST(ScalarOperators, ChainOfOperators) {
  // (3 * 4 - 2 > 9.5) && /b/ == "abc"
  CodeBuilder b;
  uint64_t three = b.Value(lit::Int(3));
  uint64_t product = b.Call(three, Key("*", types::Int), {lit::Int(4)});
  uint64_t difference = b.Call(product, Key("-", types::Int), {lit::Int(2)});
  uint64_t greater = b.Call(difference, Key(">", types::Float), {lit::Float(9.5)});
  uint64_t pattern = b.Value(lit::Regex("b"));
  // "==" between a pattern and a string is a match, not a comparison of texts: b occurs in "abc".
  uint64_t matches = b.Call(pattern, Key("==", types::String), {lit::Str("abc")});
  uint64_t both = b.Call(greater, Key("&&", types::Bool), {lit::Ref(matches)});
  b.Entrypoint(both);
  auto run = RunCode(b);
  ASSERT_TRUE(run.status) << run.status.error().Message();
  ASSERT_TRUE(run.Value(both));
  EXPECT_TRUE(run.Value(both)->Value.As<bool>());
}

TEST(ScalarOperators, AFalseLeftSideLeavesTheRightOneUncomputed) {
  // false && (1 / 0 == 0)
  CodeBuilder b;
  uint64_t no = b.Value(lit::Bool(false));
  uint64_t one = b.Value(lit::Int(1));
  uint64_t quotient = b.Call(one, Key("/", types::Int), {lit::Int(0)});
  uint64_t zero = b.Call(quotient, Key("==", types::Int), {lit::Int(0)});
  // The right side is handed over as a reference, so it need not be computed before "&&" has
  // looked at its left side.
  uint64_t both = b.Call(no, Key("&&", types::Bool), {lit::Ref(zero)});
  b.Entrypoint(both);
  auto run = RunCode(b);
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_FALSE(run.Value(both)->Value.As<bool>());
  EXPECT_FALSE(run.Cached(quotient)) << "the division never ran";
  // The skipped operand itself does have a cache entry, holding an empty value, while the division
  // it depends on has none at all.
  auto skipped = run.Cached(zero);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->Result->Value.IsNone());
}

// The run as a whole succeeds. The error sits on the chunk's value, which keeps the int type but
// has no content.
TEST(ScalarOperators, DivisionByZeroIsTheValueOfItsChunk) {
  CodeBuilder b;
  uint64_t seven = b.Value(lit::Int(7));
  uint64_t quotient = b.Call(seven, Key("/", types::Int), {lit::Int(0)});
  b.Entrypoint(quotient);
  auto run = RunCode(b);
  ASSERT_TRUE(run.status) << run.status.error().Message();
  auto v = run.Value(quotient);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, types::Int);
  EXPECT_TRUE(v->Value.IsNone());
  ASSERT_TRUE(v->Error);
  EXPECT_EQ(v->Error->Message(), "division by zero");
}

TEST(ScalarOperators, TimeMinusTimeIsADuration) {
  CodeBuilder b;
  uint64_t later = b.Value(lit::Time(1704153600));  // 2024-01-02T00:00:00Z
  uint64_t span = b.Call(later, Key("-", types::Time), {lit::Time(1704067200)});
  // The two times are 1704153600 - 1704067200 = 86400 seconds apart. A duration is a time counted
  // from the start of year 0, unix -62167219200, so the expected day is that origin plus 86400.
  uint64_t day = b.Call(span, Key("==", types::Time), {lit::Time(-62167219200 + 86400)});
  b.Entrypoint(day);
  auto run = RunCode(b);
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_TRUE(run.Value(day)->Value.As<bool>());
}

}  // namespace
}  // namespace kyt::llx
