// The null rules of the operator wrappers and the fixed answers, one table per wrapper.
#include "llx/wrappers.h"

#include <gtest/gtest.h>

#include "llx/testing/operators.h"
#include "llx/testing/run.h"
#include "types/ip.h"

namespace kyt::llx {
namespace {

using testing::CodeBuilder;
using testing::Describe;
using testing::Step;
using types::HostValue;
namespace lit = testing::lit;

// Reads both sides as ints without a null test, so the null rows of the tables show what the
// wrapper decides by itself.
bool intsEqual(const HostValue& l, const HostValue& r) {
  return l.As<int64_t>() == r.As<int64_t>();
}
RawDataPtr intsAdded(const HostValue& l, const HostValue& r) {
  return types::IntData(l.As<int64_t>() + r.As<int64_t>());
}
bool truthy(const HostValue& v) { return v.As<bool>(); }
// Sees the whole records, nulls included, and so makes the null decision itself. A missing right
// record (a null pointer) counts as not null.
bool bothNull(const types::RawData& l, const types::RawData* r) {
  return l.Value.IsNone() && r != nullptr && r->Value.IsNone();
}
// Compares only the number of address bytes, which is enough to tell that the wrapper unpacked
// both operands and called the function.
RawDataPtr ipsSameLength(const types::RawIP& l, const types::RawIP& r) {
  return types::BoolData(l.Address.size() == r.Address.size());
}

enum class Left { kFive, kNull, kTrue, kFalse };
// kMissing and kFailed are refs to other chunks, one never stored and one stored with an error;
// the rest are literals inside the call.
enum class Right { kFive, kNull, kTrue, kMissing, kFailed };
enum class Want { kTrue, kFalse, kTen, kTypedNull, kWait, kError };

RawDataPtr left(Left l) {
  switch (l) {
    case Left::kFive:
      return types::IntData(5);
    case Left::kNull:
      // This null also carries an error. kTypedNull demands an answer without one and kError
      // demands the right side's message, so a wrapper that passed this error on would fail those
      // rows.
      return types::NewData(types::Int, HostValue(), kyt::Error::New("ignored"));
    case Left::kTrue:
      return types::BoolData(true);
    case Left::kFalse:
      return types::BoolData(false);
  }
  // Reached only for a number outside the enum, since every enumerator returns above.
  return nullptr;
}

struct Case {
  Left l;
  Right r;
  Want want;
};

// The right operand is argument 0 of chunk 3; chunk 1 is never computed, chunk 2 failed.
void check(ChunkHandlerFuncV2 h, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The trace prints enumerator positions, counted from 0: "left 1, right 3" is kNull with
    // kMissing.
    SCOPED_TRACE(::testing::Message() << "left " << int(c.l) << ", right " << int(c.r));
    // Each row gets its own code and Step, so neither cache entries nor arguments already waited
    // for carry over from the row before.
    CodeBuilder b;
    // The literal 0 is a placeholder. Step does not run chunks, so a handler sees a value here
    // only if Computed stores one.
    uint64_t missing = b.Value(lit::Int(0));
    uint64_t failed = b.Value(lit::Int(0));
    testing::Arg arg = c.r == Right::kFive      ? lit::Int(5)
                       : c.r == Right::kNull    ? lit::Null()
                       : c.r == Right::kTrue    ? lit::Bool(true)
                       : c.r == Right::kMissing ? lit::Ref(missing)
                                                : lit::Ref(failed);
    uint64_t op = b.Call(0, "op", {arg});
    Step s(b);
    // Stored for every row, but only the kFailed rows refer to it.
    s.Computed(failed, types::ErrorData(types::Int, kyt::Error::New("right failed")));
    Outcome out = s.Call(h, left(c.l), op);
    switch (c.want) {
      case Want::kWait:
        // While waiting, the outcome names the chunk it needs and holds neither value nor error.
        EXPECT_EQ(out.wait, missing);
        EXPECT_FALSE(out.value || out.error);
        // Asked again before the argument arrives: nothing, so the step runs again later.
        EXPECT_TRUE(s.Call(h, left(c.l), op).IsNothing());
        break;
      case Want::kError:
        // A failing ASSERT returns from check, which protects the dereference below but also drops
        // the remaining rows of the table.
        ASSERT_TRUE(out.error.has_value());
        EXPECT_EQ(out.error->Message(), "right failed");
        EXPECT_FALSE(out.value);
        break;
      case Want::kTypedNull:
        ASSERT_TRUE(out.value);
        // The null has to keep the operator's result type: an int null without error, not an
        // untyped one.
        EXPECT_EQ(out.value->Type, types::Int);
        EXPECT_TRUE(out.value->Value.IsNone());
        EXPECT_FALSE(out.value->Error);
        break;
      case Want::kTen:
        ASSERT_TRUE(out.value);
        // 5 + 5 from intsAdded.
        EXPECT_EQ(out.value->Value.As<int64_t>(), 10);
        break;
      case Want::kTrue:
      case Want::kFalse:
        ASSERT_TRUE(out.value);
        EXPECT_EQ(out.value->Type, types::Bool);
        // Both labels share this body; the comparison turns the wanted label into the expected
        // bool.
        EXPECT_EQ(out.value->Value.As<bool>(), c.want == Want::kTrue);
        // Compares the pointers, not the contents: a true answer equals SharedTrue in content but
        // must be a separate record.
        EXPECT_NE(out.value, types::SharedTrue()) << "answers are new records";
        EXPECT_NE(out.value, types::SharedFalse());
        break;
    }
  }
}

TEST(Wrappers, BoolOp) {
  // Two nulls are equal, and one null against 5 is not. A null left still waits for a missing
  // right side, because the answer depends on whether that side is null too.
  check(boolOpV2<intsEqual>, {
                                 {Left::kFive, Right::kFive, Want::kTrue},
                                 {Left::kFive, Right::kNull, Want::kFalse},
                                 {Left::kNull, Right::kNull, Want::kTrue},
                                 {Left::kNull, Right::kFive, Want::kFalse},
                                 {Left::kFive, Right::kMissing, Want::kWait},
                                 {Left::kNull, Right::kMissing, Want::kWait},
                                 {Left::kNull, Right::kFailed, Want::kError},
                             });
}

TEST(Wrappers, BoolNotOp) {
  // The same rules negated, for null pairs as well: null with null gives false, and 5 with null
  // gives true. A failed right side stays an error and is not negated.
  check(boolNotOpV2<intsEqual>, {
                                    {Left::kFive, Right::kFive, Want::kFalse},
                                    {Left::kFive, Right::kNull, Want::kTrue},
                                    {Left::kNull, Right::kNull, Want::kFalse},
                                    {Left::kNull, Right::kFive, Want::kTrue},
                                    {Left::kNull, Right::kMissing, Want::kWait},
                                    {Left::kFive, Right::kFailed, Want::kError},
                                });
}

TEST(Wrappers, RawBoolOpsApplyNoNullRules) {
  // Here the nulls reach bothNull, so 5 with null is false by the function's own answer. Waiting
  // for the right side is still the wrapper's work.
  check(rawboolOpV2<bothNull>, {
                                   {Left::kNull, Right::kNull, Want::kTrue},
                                   {Left::kFive, Right::kNull, Want::kFalse},
                                   {Left::kNull, Right::kMissing, Want::kWait},
                               });
  // Negates what bothNull returns, while a failed right side still comes back as its error.
  check(rawboolNotOpV2<bothNull>, {
                                      {Left::kNull, Right::kNull, Want::kFalse},
                                      {Left::kNull, Right::kFailed, Want::kError},
                                  });
}

TEST(Wrappers, DataOp) {
  // A null on either side gives an int null instead of a sum. The right side is resolved even when
  // the left is null, so a missing one waits and a failed one returns its error.
  check(dataOpV2<intsAdded, types::kInt>, {
                                              {Left::kFive, Right::kFive, Want::kTen},
                                              {Left::kFive, Right::kNull, Want::kTypedNull},
                                              {Left::kNull, Right::kFive, Want::kTypedNull},
                                              {Left::kNull, Right::kMissing, Want::kWait},
                                              {Left::kNull, Right::kFailed, Want::kError},
                                          });
}

TEST(Wrappers, NonNilDataOpLooksLeftFirst) {
  // Unlike dataOpV2, a null left answers at once, so a missing or failed right side does not
  // matter. A null on either side gives bool false, although intsAdded itself returns an int.
  check(nonNilDataOpV2<intsAdded>, {
                                       {Left::kFive, Right::kFive, Want::kTen},
                                       {Left::kFive, Right::kNull, Want::kFalse},
                                       {Left::kNull, Right::kMissing, Want::kFalse},
                                       {Left::kNull, Right::kFailed, Want::kFalse},
                                       {Left::kFive, Right::kMissing, Want::kWait},
                                       {Left::kFive, Right::kFailed, Want::kError},
                                   });
}

TEST(Wrappers, LogicalOps) {
  // A true left decides the answer, so a missing or failed right side is never noticed. Otherwise
  // the right side is needed: null with null is true, but null with true is false.
  check(boolOrOpV2<truthy, truthy>, {
                                        {Left::kTrue, Right::kMissing, Want::kTrue},
                                        {Left::kTrue, Right::kFailed, Want::kTrue},
                                        {Left::kFalse, Right::kTrue, Want::kTrue},
                                        {Left::kFalse, Right::kNull, Want::kFalse},
                                        {Left::kNull, Right::kNull, Want::kTrue},
                                        {Left::kNull, Right::kTrue, Want::kFalse},
                                        {Left::kFalse, Right::kMissing, Want::kWait},
                                    });
  // The mirror case: a false left decides and hides a failed right side. A null left does not
  // decide; it gives true with a null right side and false with a true one.
  check(boolAndOpV2<truthy, truthy>, {
                                         {Left::kFalse, Right::kFailed, Want::kFalse},
                                         {Left::kTrue, Right::kTrue, Want::kTrue},
                                         {Left::kNull, Right::kNull, Want::kTrue},
                                         {Left::kNull, Right::kTrue, Want::kFalse},
                                         {Left::kTrue, Right::kMissing, Want::kWait},
                                     });
}

TEST(Wrappers, AndSkipsItsRightSide) {
  CodeBuilder b;
  uint64_t right = b.Value(lit::Bool(true));
  // The two calls differ only in how the right side is written: as a ref to a chunk, which can get
  // a cache entry, or as a literal, which has no chunk.
  uint64_t viaRef = b.Call(0, "&&", {lit::Ref(right)});
  uint64_t viaLiteral = b.Call(0, "&&", {lit::Bool(true)});
  Step s(b);
  Outcome out = s.Call(boolAndOpV2<truthy, truthy>, types::BoolData(false), viaRef);
  ASSERT_TRUE(out.value);
  EXPECT_FALSE(out.value->Value.As<bool>());
  // No test line stores this chunk and Step runs nothing, so the entry can only come from the
  // handler.
  auto skipped = s.executor().cache().Load(right);
  ASSERT_TRUE(skipped.has_value()) << "the right side's chunk gets an entry";
  EXPECT_EQ(skipped->Result->Type, types::Ref) << "the argument primitive's type";
  EXPECT_TRUE(skipped->Result->Value.IsNone());
  EXPECT_FALSE(skipped->IsStatic);
  EXPECT_TRUE(s.reports().All().empty()) << "nothing announced";

  // A new Step starts with an empty cache; in the first one the chunk already has its entry, and
  // the checks below would fail.
  Step t(b);
  EXPECT_EQ(Describe(t.Call(boolAndOpV2<truthy, truthy>, types::BoolData(false), viaLiteral)),
            "bool false");
  EXPECT_FALSE(t.executor().cache().Load(right)) << "a literal is skipped without a store";
  // Uses the same Step as the literal case, so the check after it covers both calls.
  EXPECT_EQ(Describe(t.Call(boolOrOpV2<truthy, truthy>, types::BoolData(true), viaRef)),
            "bool true");
  EXPECT_FALSE(t.executor().cache().Load(right)) << "|| stores nothing";
}

TEST(Wrappers, FixedAnswers) {
  struct Row {
    const char* name;
    ChunkHandlerFuncV2 h;
    std::vector<Case> cases;
  };
  // The first three rows are the same within the Eq pair and within the Neq pair. Only five with
  // five tells the two apart: chunkEqTrueV2 answers true and chunkEqFalseV2 false.
  const Row rows[] = {
      {"chunkEqTrueV2",
       chunkEqTrueV2,
       {{Left::kNull, Right::kNull, Want::kTrue},
        {Left::kNull, Right::kFive, Want::kFalse},
        {Left::kFive, Right::kNull, Want::kFalse},
        {Left::kFive, Right::kFive, Want::kTrue}}},
      {"chunkEqFalseV2",
       chunkEqFalseV2,
       {{Left::kNull, Right::kNull, Want::kTrue},
        {Left::kNull, Right::kFive, Want::kFalse},
        {Left::kFive, Right::kNull, Want::kFalse},
        {Left::kFive, Right::kFive, Want::kFalse}}},
      {"chunkNeqFalseV2",
       chunkNeqFalseV2,
       {{Left::kNull, Right::kNull, Want::kFalse},
        {Left::kNull, Right::kFive, Want::kTrue},
        {Left::kFive, Right::kNull, Want::kTrue},
        {Left::kFive, Right::kFive, Want::kFalse}}},
      {"chunkNeqTrueV2",
       chunkNeqTrueV2,
       {{Left::kNull, Right::kNull, Want::kFalse},
        {Left::kNull, Right::kFive, Want::kTrue},
        {Left::kFive, Right::kNull, Want::kTrue},
        {Left::kFive, Right::kFive, Want::kTrue}}},
  };
  for (const Row& r : rows) {
    // Names the handler, because the trace inside check gives only the operand numbers.
    SCOPED_TRACE(r.name);
    check(r.h, r.cases);
  }
}

TEST(Wrappers, BindingNullTestsReadNoArgument) {
  CodeBuilder b;
  // Never stored, so a handler that asked for its argument would return a wait without the value
  // that the checks below read.
  uint64_t missing = b.Value(lit::Int(0));
  uint64_t op = b.Call(0, "==", {lit::Ref(missing)});
  Step s(b);
  auto resource =
      types::ResourceData(std::make_shared<types::MockResource>("sshd", "sshd"), "sshd");
  // Has the resource's type but no value, so the null test has to look at the value and not at the
  // type.
  auto none = types::NewData(types::Resource("sshd"), HostValue());
  EXPECT_FALSE(s.Call(bindingEqNil, resource, op).value->Value.As<bool>());
  EXPECT_TRUE(s.Call(bindingEqNil, none, op).value->Value.As<bool>());
  EXPECT_TRUE(s.Call(bindingNeqNil, resource, op).value->Value.As<bool>());
  EXPECT_FALSE(s.Call(bindingNeqNil, none, op).value->Value.As<bool>());
}

TEST(Wrappers, NonNilDataOpTChecksTheOperandForm) {
  types::RawIP v4;
  // Four bytes, each with the value 1, the address 1.1.1.1. Compared with itself the lengths
  // match, so the function gives true.
  v4.Address = std::string(4, '\x01');
  v4.Version = 4;
  CodeBuilder b;
  uint64_t ip = b.Value(lit::Int(0));
  uint64_t text = b.Value(lit::Int(0));
  uint64_t withIP = b.Call(0, "==", {lit::Ref(ip)});
  uint64_t withText = b.Call(0, "==", {lit::Ref(text)});
  Step s(b);
  // Replaces the placeholder ints: the handler works with the stored records, here one IP and one
  // string.
  s.Computed(ip, types::IPData(v4));
  s.Computed(text, types::StringData("1.1.1.1"));
  auto h = nonNilDataOpT<types::RawIP, types::kIP, ipsSameLength>;
  EXPECT_TRUE(s.Call(h, types::IPData(v4), withIP).value->Value.As<bool>());
  // Both operands have the wrong form here, and the message names the left, so the left is checked
  // first.
  Outcome badLeft = s.Call(h, types::StringData("x"), withText);
  EXPECT_EQ(badLeft.error->Message(), "incorrect internal data type for left operand, expected ip");
  Outcome badRight = s.Call(h, types::IPData(v4), withText);
  EXPECT_EQ(badRight.error->Message(),
            "incorrect internal data type for right operand, expected ip");
  // A null left gives false even though the right side is a string: the null rule comes before the
  // check of the right side's form.
  EXPECT_FALSE(s.Call(h, types::NewData(types::IP, HostValue()), withText).value->Value.As<bool>());
}

TEST(Wrappers, AnOperatorWithoutArgumentFailsTheCall) {
  CodeBuilder b;
  // Built without arguments, so there is no right side to resolve. The handler must report that as
  // an error, with the operator's name and the count, and not read past the empty list.
  uint64_t op = b.Call(0, "==");
  Step s(b);
  Outcome out = s.Call(boolOpV2<intsEqual>, types::IntData(1), op);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Message(), "called '==' with 0 arguments, expected at least 1");
}

}  // namespace
}  // namespace kyt::llx
