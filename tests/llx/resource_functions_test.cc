// Methods of resource values: list resources filtered into clones, projected, sampled and counted,
// and the two parsers of the resource `parse`.
#include "llx/resource_functions.h"

#include <gtest/gtest.h>

#include <set>

#include "llx/code.h"
#include "llx/sample.h"
#include "llx/table/rows.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using testing::Arg;
using testing::CodeBuilder;
using testing::FakeRuntime;
using testing::Params;
using testing::RunCode;
using types::HostValue;
namespace lit = testing::lit;

// Builds small programs with CodeBuilder, runs them with RunCode against a fake runtime, and reads
// each result through the reference that Call returned. The references whose values are checked
// are marked as entrypoints first. Errors of a method arrive in the Error of its result record, so
// the tests look there before touching Value. Where clones matter, each case gets a fresh runtime,
// which keeps its Clones() list free of earlier cases.
std::shared_ptr<FakeRuntime> usersRuntime() {
  auto rt = std::make_shared<FakeRuntime>();
  // The third member marks a field as mandatory. A clone is expected to name filter but not title,
  // which lacks the mark.
  rt->Resource("users", {{"list", types::Array(types::Int), true},
                         {"filter", types::String, true},
                         {"title", types::String}});
  return rt;
}

// The element type is given explicitly, so an empty vector still becomes a list of ints and not an
// untyped one.
Arg ints(const std::vector<int64_t>& ns) {
  std::vector<Arg> out;
  for (int64_t n : ns) out.push_back(lit::Int(n));
  return lit::List(types::Int, out);
}

// The value must be present and hold a list of ints, since nothing is checked here. The declared
// type is ignored, which lets SampleAndLength read ints out of a list typed as users.
std::vector<int64_t> intsOf(const RawDataPtr& v) {
  std::vector<int64_t> out;
  for (const HostValue& e : *v->Value.As<types::ListPtr>()) out.push_back(e.As<int64_t>());
  return out;
}

// users.where(x: x) over a list: the clone holds the elements whose block is truthy.
TEST(ResourceFunctions, WhereAndWhereNotClone) {
  struct Case {
    const char* method;
    std::vector<int64_t> list;
    std::vector<int64_t> kept;
  };
  // The two methods split a list between them: of 0, 1, 2, 0 the first keeps 1, 2 and the second
  // 0, 0. When nothing passes, a clone with an empty list is still made, unlike for an empty input
  // list.
  const Case cases[] = {
      {"where", {0, 1, 2, 0}, {1, 2}},
      {"$whereNot", {0, 1, 2, 0}, {0, 0}},
      {"where", {0, 0}, {}},
      {"$whereNot", {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto rt = usersRuntime();
    CodeBuilder b;
    uint64_t users = b.Global("users");
    // No call refers to this block. It takes a block number ahead of blk, so the suffix 3 in the
    // clone's id has to come from the block actually passed.
    b.Block(0, [](CodeBuilder& fb, const Params&) { fb.Entrypoint(fb.Value(lit::Int(1))); });
    // The block returns its own parameter, so each element is its own condition: 0 is falsy, 1 and
    // 2 are truthy.
    uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); });
    ASSERT_EQ(BlockNumber(blk), 3u);
    uint64_t call = b.Call(users, c.method, {ints(c.list), lit::Fn(blk)});
    b.Entrypoint(call);
    auto run = RunCode(b, rt);
    auto clones = rt->Clones();
    // Stops the test here if there is no clone, because the lines below index the first one.
    ASSERT_EQ(clones.size(), 1u);
    EXPECT_EQ(clones[0].id, run.code->Id + "3") << "the code id and the block number";
    EXPECT_EQ(clones[0].fields, std::vector<std::string>{"filter"}) << "mandatory, not list";
    EXPECT_EQ(intsOf(clones[0].list), c.kept);
    EXPECT_EQ(clones[0].list->Type, types::Array(types::Int));
    RawDataPtr v = run.Value(call);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Type, types::Resource("users"));
    EXPECT_EQ(v->Value.As<types::ResourcePtr>()->KytID(), run.code->Id + "3");
  }
}

TEST(ResourceFunctions, AnEmptyOrMissingListIsTheResourceItself) {
  for (const Arg& list : {ints({}), lit::Null()}) {
    auto rt = usersRuntime();
    CodeBuilder b;
    uint64_t users = b.Global("users");
    uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); });
    uint64_t where = b.Call(users, "where", {list, lit::Fn(blk)});
    uint64_t sample = b.Call(users, "sample", {list, lit::Int(2)});
    uint64_t map = b.Call(users, "map", {list, lit::Fn(blk)});
    b.Entrypoint(where);
    b.Entrypoint(sample);
    b.Entrypoint(map);
    auto run = RunCode(b, rt);
    // The comparisons below are between records, not contents: where and sample must hand back the
    // very record cached for the global, not an equal copy.
    RawDataPtr self = run.Cached(users)->Result;
    EXPECT_EQ(run.Value(where), self);
    EXPECT_EQ(run.Value(sample), self);
    // Unlike the other two, map answers with a list. No element is projected, so its element type
    // stays Unset, even for the input typed as a list of ints.
    EXPECT_EQ(run.Value(map)->Type, types::Array(types::Unset));
    EXPECT_TRUE(run.Value(map)->Value.As<types::ListPtr>()->empty());
    EXPECT_TRUE(rt->Clones().empty()) << "the runtime is not asked";
  }
}

TEST(ResourceFunctions, MapProjects) {
  CodeBuilder b;
  uint64_t users = b.Global("users");
  uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); });
  uint64_t map = b.Call(users, "map", {ints({3, 1, 2}), lit::Fn(blk)});
  // An int stands where the function reference belongs. The call must end in an error result of
  // its own while the other map in the same program succeeds.
  uint64_t literal = b.Call(users, "map", {ints({3}), lit::Int(1)});
  b.Entrypoint(map);
  b.Entrypoint(literal);
  auto run = RunCode(b, usersRuntime());
  EXPECT_EQ(run.Value(map)->Type, types::Array(types::Int));
  EXPECT_EQ(intsOf(run.Value(map)), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_EQ(run.Value(literal)->Error->Message(),
            "failed to retrieve function reference of 'map' call");
}

TEST(ResourceFunctions, SampleAndLength) {
  // The checks on the picks hold for any two different elements, so they do not depend on what
  // this seed draws.
  SeedProcessRandom(7);
  CodeBuilder b;
  uint64_t users = b.Global("users");
  uint64_t list = b.Value(ints({1, 2, 3, 4, 5}));
  uint64_t two = b.Call(users, "sample", {lit::Ref(list), lit::Int(2)});
  // The count is not converted: the text 2 is refused although it reads as a number.
  uint64_t badCount = b.Call(users, "sample", {lit::Ref(list), lit::Str("2")});
  uint64_t length = b.Call(users, "length", {lit::Ref(list)});
  uint64_t noList = b.Call(users, "length", {lit::Int(3)});
  for (uint64_t r : {two, badCount, length, noList}) b.Entrypoint(r);
  auto run = RunCode(b, usersRuntime());
  RawDataPtr picks = run.Value(two);
  EXPECT_EQ(picks->Type, types::Array(types::Resource("users"))) << "the resource's own type";
  std::vector<int64_t> got = intsOf(picks);
  ASSERT_EQ(got.size(), 2u);
  // The list has no duplicates, so two equal values could only mean that one element was drawn
  // twice.
  EXPECT_NE(got[0], got[1]);
  EXPECT_EQ(intsOf(run.Cached(list)->Result).size(), 5u) << "the list is left as it was";
  EXPECT_EQ(run.Value(badCount)->Error->Message(),
            "failed to get count for sample, incorrect type of value");
  EXPECT_EQ(run.Value(length)->Value.As<int64_t>(), 5);
  EXPECT_EQ(run.Value(noList)->Error->Message(), "failed to typecast int into array");
}

TEST(ResourceFunctions, SamplingIsWithoutRepetitionInDrawingOrder) {
  types::List list = {HostValue(int64_t{10}), HostValue(int64_t{11}), HostValue(int64_t{12}),
                      HostValue(int64_t{13})};
  // Always the last candidate: the picks run backwards.
  auto last = [](size_t n) { return n - 1; };
  // The picker receives the number of remaining candidates and returns an index below it. With 4,
  // 3, 2 and 1 left it returns 3, 2, 1 and 0, which yields 13, 12, 11, 10. The count of 10 is cut
  // to the length of the list.
  types::List back = arraySample(list, 10, last);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].As<int64_t>(), 13);
  EXPECT_EQ(back[3].As<int64_t>(), 10);
  // Always the second: the others keep their order as candidates.
  auto second = [](size_t n) { return n > 1 ? size_t{1} : size_t{0}; };
  // Taking 11 leaves 10, 12, 13, then taking 12 leaves 10, 13, then 13 is taken. Filling the gap
  // with the last candidate would leave 10, 13, 12 after the first draw and give 13 too early.
  types::List s = arraySample(list, 3, second);
  EXPECT_EQ(s[0].As<int64_t>(), 11);
  EXPECT_EQ(s[1].As<int64_t>(), 12);
  EXPECT_EQ(s[2].As<int64_t>(), 13);
  EXPECT_TRUE(arraySample(list, 0, last).empty());
  EXPECT_TRUE(arraySample(list, -1, last).empty());
}

TEST(ResourceFunctions, ParseDuration) {
  struct Case {
    const char* text;
    int64_t seconds;  // -1: fails with `error`
    const char* error;
  };
  // A number without a unit counts as seconds, units ignore case, and a year is 365 days: 365 *
  // 86400 = 31536000. Fractions are refused. The lone point fails at a later stage than 1.5h, as
  // its message about the numeric value shows.
  const Case cases[] = {
      {"10m", 600, ""},
      {"2d", 172800, ""},
      {"1y", 31536000, ""},
      {"5", 5, ""},
      {"5MIN", 300, ""},
      {"3hours", 10800, ""},
      {"1.5h", -1, "failed to parse duration"},
      {"5w", -1, "failed to parsee duration (only supports: s/m/h/d/y)"},
      {".", -1, "failed to parse duration numeric value"},
      {"", -1, "failed to parse duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CodeBuilder b;
    uint64_t parse = b.Global("parse");
    uint64_t call = b.Call(parse, ParseKey(".duration"), {lit::Str(c.text)});
    b.Entrypoint(call);
    RawDataPtr v = RunCode(b).Value(call);
    ASSERT_TRUE(v);
    if (c.seconds < 0) {
      EXPECT_EQ(v->Error->Message(), c.error);
      continue;
    }
    EXPECT_EQ(v->Type, types::Time);
    // A duration travels as a time value, so it has to be converted back to seconds before it can
    // be compared.
    EXPECT_EQ(timex::TimeToDuration(*v->Value.As<types::TimePtr>()), c.seconds);
  }
}

TEST(ResourceFunctions, ParseDate) {
  struct Case {
    std::vector<Arg> args;
    std::string error;  // empty: parses
    int64_t unix = 0;
  };
  // The second text has no seconds, so its instant lies 8 seconds before the first: 1680674828 - 8
  // = 1680674820. Its layout is chosen by name, while the first text is recognized without a
  // format argument.
  const Case cases[] = {
      {{lit::Str("2023-04-05T06:07:08Z")}, "", 1680674828},
      {{lit::Str("05 Apr 23 06:07 UTC"), lit::Str("RFC822")}, "", 1680674820},
      {{lit::Int(5)}, "failed to parse time, timestamp needs to be a string"},
      {{lit::Str("2023-04-05"), lit::Int(1)}, "provided time format is not provided as string"},
      {{lit::Str("yesterday")}, "failed to parse time: no supported date/time format found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CodeBuilder b;
    uint64_t parse = b.Global("parse");
    uint64_t call = b.Call(parse, ParseKey(".date"), c.args);
    b.Entrypoint(call);
    RawDataPtr v = RunCode(b).Value(call);
    ASSERT_TRUE(v);
    if (c.error.empty()) {
      // The message is only evaluated when the assertion fails, so reading Error there is fine for
      // a result without one.
      ASSERT_FALSE(v->Error) << v->Error->Message();
      EXPECT_EQ(v->Value.As<types::TimePtr>()->Seconds(), c.unix);
    } else {
      EXPECT_EQ(v->Error->Message(), c.error);
    }
  }
}

// A resource method that is one of its fields goes to the runtime, anything else to the table.
TEST(ResourceFunctions, FieldsBeforeMethods) {
  auto rt = usersRuntime();
  rt->Resource("files", {{"length", types::Int}});
  // The answer 9 differs from the length of the list passed below, which is 1, so the result tells
  // which path was taken.
  rt->AnswerAtOnce("files", "length", HostValue(int64_t{9}));
  CodeBuilder b;
  uint64_t files = b.Global("files");
  uint64_t field = b.Call(files, "length", {ints({1})});
  // This kind is not registered with the runtime and so has no length field to get in the way of
  // the method.
  uint64_t unknown = b.Global("nothing");
  uint64_t method = b.Call(unknown, "length", {ints({1, 2})});
  b.Entrypoint(field);
  b.Entrypoint(method);
  auto run = RunCode(b, rt);
  EXPECT_EQ(run.Value(field)->Value.As<int64_t>(), 9) << "the field";
  EXPECT_EQ(run.Value(method)->Value.As<int64_t>(), 2) << "an unknown kind: the method";
}

}  // namespace
}  // namespace kyt::llx
