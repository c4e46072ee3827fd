// List methods driven by function blocks, run as compiled code: filters, projection, block values,
// duplicates by field, and the quantifiers over what a filter left.
#include "llx/collection/builtin_list_blocks.h"

#include <gtest/gtest.h>

#include "llx/code.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/operators.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using namespace types;
using testing::Arg;
using testing::CodeBuilder;
using testing::Describe;
using testing::Key;
using testing::Params;
using testing::RunCode;
namespace lit = testing::lit;

Arg intArgs(const std::vector<int64_t>& ns) {
  std::vector<Arg> out;
  for (int64_t n : ns) out.push_back(lit::Int(n));
  return lit::List(Int, out);
}

// Pairs of texts, [field, tag]: the block reads the field, the answer shows the tags.
Arg pairs(const std::vector<std::pair<std::string, std::string>>& ps) {
  std::vector<Arg> out;
  // Index 0 holds the field and index 1 the tag. Equal fields with different tags let a test tell
  // which of the duplicates was returned, and in which order.
  for (auto& [field, tag] : ps) out.push_back(lit::List(String, {lit::Str(field), lit::Str(tag)}));
  return lit::List(Array(String), out);
}

// "nothing" stands for a null pointer, meaning the run holds no value for the ref. That differs
// from a value that is itself null.
std::string describe(const RawDataPtr& v) { return v ? Describe(Outcome::Of(v)) : "nothing"; }

// list.method(x: x > limit), the block body given; answers the reported value as text.
struct Ran {
  // The text serves plain comparisons. The value stays available for checks on types and elements,
  // and the step cache shows how the call stored its result.
  std::string text;
  RawDataPtr value;
  std::optional<StepCache> cached;
};

using BodyFn = std::function<void(CodeBuilder&, const Params&)>;

// p[0] is the block's first parameter, which the list method fills with the current element on
// each run.
BodyFn greaterThan(int64_t limit) {
  return [limit](CodeBuilder& fb, const Params& p) {
    fb.Entrypoint(fb.Call(p[0], Key(">", Int), {lit::Int(limit)}));
  };
}

// The list becomes the first chunk, the body a block with one parameter, and the call is bound to
// the list. "{}" takes just the function, whereas the other methods expect the list once more as
// their first argument. The declared type matters where a result has no element to take its type
// from.
Ran runMethod(const Arg& list, const std::string& method, const BodyFn& body,
              const Type& declared = {}) {
  CodeBuilder b;
  uint64_t l = b.Value(list);
  uint64_t fn = b.Block(1, body);
  uint64_t call = method == "{}" ? b.Call(l, method, {lit::Fn(fn)}, declared)
                                 : b.Call(l, method, {lit::Ref(l), lit::Fn(fn)}, declared);
  b.Entrypoint(call);
  auto run = RunCode(b);
  // A non-fatal check is needed, because the fatal ASSERT macros return without a value and so
  // work only in void functions.
  EXPECT_TRUE(run.status) << run.status.error().Message();
  RawDataPtr v = run.Value(call);
  return {describe(v), v, run.Cached(call)};
}

TEST(ListBlocks, WhereAndWhereNotAreComplementary) {
  struct Case {
    std::vector<int64_t> list;
    int64_t limit;
    const char* where;
    const char* whereNot;
  };
  // For the limit 4, the list 5, 1, 7, 3, 9 splits into 5, 7, 9 and 1, 3. The other two cases
  // leave one side empty, which must still be a typed empty list and not null.
  const Case cases[] = {
      {{5, 1, 7, 3, 9}, 4, "[]int [5, 7, 9]", "[]int [1, 3]"},
      {{1, 2}, 5, "[]int []", "[]int [1, 2]"},
      {{6, 6}, 5, "[]int [6, 6]", "[]int []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Ran where = runMethod(intArgs(c.list), "where", greaterThan(c.limit));
    Ran whereNot = runMethod(intArgs(c.list), "$whereNot", greaterThan(c.limit));
    EXPECT_EQ(where.text, c.where);
    EXPECT_EQ(whereNot.text, c.whereNot);
    // Together every element once, each in its list order.
    size_t taken =
        where.value->Value.As<ListPtr>()->size() + whereNot.value->Value.As<ListPtr>()->size();
    EXPECT_EQ(taken, c.list.size());
    // The cache entry is an optional, so its presence has to be established before the next line
    // reads through it.
    ASSERT_TRUE(where.cached);
    EXPECT_FALSE(where.cached->IsStatic);
  }
  // Without an entry point no run gives a verdict, and neither method takes the element. This is
  // the one case in which the two results do not add up to the whole list.
  for (const char* method : {"where", "$whereNot"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(runMethod(intArgs({1, 2}), method, [](CodeBuilder&, const Params&) {}).text,
              "[]int []")
        << "a block without entry points selects nothing";
  }
}

TEST(ListBlocks, FiltersWithALiteralOrNoList) {
  struct Case {
    const char* what;
    Arg list;
    const char* method;
    Arg argument;
    const char* want;
  };
  // A literal in place of the function selects by equality, and that includes the type: the int 2
  // does not match the float 2. A null list gives a null of the argument's own type, and an empty
  // list comes back empty with its type.
  const Case cases[] = {
      {"the literal's elements", intArgs({1, 2, 3, 2}), "where", lit::Int(2), "[]int [2, 2]"},
      {"the others", intArgs({1, 2, 3, 2}), "$whereNot", lit::Int(2), "[]int [1, 3]"},
      {"an int literal matches no float", lit::List(Float, {lit::Float(2)}), "where", lit::Int(2),
       "[]float []"},
      {"a text literal", lit::List(String, {lit::Str("a"), lit::Str("b")}), "where", lit::Str("b"),
       "[]string [\"b\"]"},
      {"a null list", lit::Null(), "where", lit::Int(2), "null null"},
      {"an empty list", intArgs({}), "$whereNot", lit::Int(2), "[]int []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    // The call is bound to a list holding just 9, and 9 appears in no expected result: the method
    // filters its first argument and not the value it is bound to.
    uint64_t l = b.Value(intArgs({9}));
    uint64_t call = b.Call(l, c.method, {c.list, c.argument});
    b.Entrypoint(call);
    auto run = RunCode(b);
    EXPECT_EQ(describe(run.Value(call)), c.want);
  }
}

TEST(ListBlocks, Map) {
  // The element is both the binding and the argument of "+", so 1, 2, 3 become 2, 4, 6.
  auto doubled = [](CodeBuilder& fb, const Params& p) {
    fb.Entrypoint(fb.Call(p[0], Key("+", Int), {lit::Ref(p[0])}));
  };
  EXPECT_EQ(runMethod(intArgs({1, 2, 3}), "map", doubled).text, "[]int [2, 4, 6]");
  // The element type of the result follows the values the block returned, so ints go in and bools
  // come out.
  EXPECT_EQ(runMethod(intArgs({1, 2}), "map", greaterThan(1)).text, "[]bool [false, true]");
  // An empty list returns no value to take a type from, so the declared type is used. The case
  // below declares none and ends up with an unset element type.
  EXPECT_EQ(runMethod(intArgs({}), "map", doubled, Array(Float)).text, "[]float []");
  EXPECT_EQ(runMethod(intArgs({1, 2}), "map", [](CodeBuilder&, const Params&) {}).text,
            "[]unset []")
      << "a block without entry points gives nothing to collect";

  CodeBuilder b;
  uint64_t l = b.Value(intArgs({1}));
  // The second argument is an int where a function is expected. The error is carried by the value
  // of the call, so the run still gives a result to look at.
  uint64_t call = b.Call(l, "map", {lit::Ref(l), lit::Int(1)});
  uint64_t fn = b.Block(1, doubled);
  uint64_t ofNull = b.Call(l, "map", {lit::Null(), lit::Fn(fn)}, Array(Float));
  b.Entrypoint(call);
  b.Entrypoint(ofNull);
  auto run = RunCode(b);
  EXPECT_EQ(run.Value(call)->Error->Message(),
            "failed to retrieve function reference of 'map' call");
  EXPECT_EQ(describe(run.Value(ofNull)), "[]float null") << "a null list: the declared type";
}

TEST(ListBlocks, BlockValuesPerElement) {
  Ran blocks = runMethod(intArgs({1, 5}), "{}", greaterThan(2));
  ASSERT_TRUE(blocks.value);
  EXPECT_EQ(blocks.value->Type, Array(types::Block));
  const List& values = *blocks.value->Value.As<ListPtr>();
  ASSERT_EQ(values.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Each element is a boxed value holding a map. The key "__t" gives the truth of the block,
    // which for the limit 2 is false for 1 and true for 5.
    const StringMap& m = *values[i].As<RawDataPtr>()->Value.As<StringMapPtr>();
    EXPECT_EQ(m.at("__t").As<RawDataPtr>()->Value.As<bool>(), i == 1);
  }
  ASSERT_TRUE(blocks.cached);
  // Unlike the results of the filters above, the list of block values is cached as static.
  EXPECT_TRUE(blocks.cached->IsStatic);

  EXPECT_EQ(runMethod(intArgs({}), "{}", greaterThan(2)).text, "[]block []");
  // The null answer has the type string and not []string, in contrast to the empty list above,
  // which stays a list of blocks.
  EXPECT_EQ(Describe(testing::CallBuiltin(NewData(Array(String), HostValue()), "{}")),
            "string null")
      << "a null list answers a null of its element type";

  // Every run reports the same error; the list carries it once.
  Ran failing = runMethod(intArgs({1, 2, 3}), "{}", [](CodeBuilder& fb, const Params&) {
    fb.Entrypoint(fb.Global("int", {lit::Str("x1")}));
  });
  ASSERT_TRUE(failing.value && failing.value->Error);
  // An error in the block does not shorten the list: all three elements still have their block
  // value, next to the merged error.
  EXPECT_EQ(failing.value->Value.As<ListPtr>()->size(), 3u);
  EXPECT_EQ(failing.value->Error->Message(),
            "1 error occurred:\n\t* parsing \"x1\": invalid syntax\n");
}

TEST(ListBlocks, FieldDuplicates) {
  // The block reads index 0 of the pair, so duplicates are judged by the field while whole pairs
  // are returned.
  auto field = [](CodeBuilder& fb, const Params& p) {
    fb.Entrypoint(fb.Call(p[0], "[]", {lit::Int(0)}));
  };
  auto tags = [](const RawDataPtr& v) {
    std::string out;
    for (const HostValue& e : *v->Value.As<ListPtr>())
      out += (*e.As<ListPtr>())[1].As<std::string>();
    return out;
  };
  struct Case {
    std::vector<std::pair<std::string, std::string>> list;
    const char* tags;
  };
  // The second element with a field value appends itself and then the first one; later ones append
  // only themselves. For a0, b1, a2, a3, b4 that gives 2, 0 when a2 arrives, then 3, then 4, 1,
  // hence "20341". A field seen once adds nothing.
  const Case cases[] = {
      {{{"1", "0"}, {"1", "1"}, {"2", "2"}, {"2", "3"}}, "1032"},
      {{{"a", "0"}, {"b", "1"}, {"a", "2"}, {"a", "3"}, {"b", "4"}}, "20341"},
      {{{"a", "0"}, {"b", "1"}, {"c", "2"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    Ran r = runMethod(pairs(c.list), "fieldDuplicates", field);
    ASSERT_TRUE(r.value);
    // The result holds the original elements and not the extracted fields, so it keeps the type of
    // the input list.
    EXPECT_EQ(r.value->Type, Array(Array(String)));
    EXPECT_EQ(tags(r.value), c.tags);
  }

  // Three different causes share this text: a field that is a list, a field without value, and a
  // block that has no field at all.
  const char* basic =
      "[][]string error: cannot extract duplicates from array, field must be a "
      "basic type";
  auto whole = [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); };
  EXPECT_EQ(runMethod(pairs({{"a", "0"}, {"a", "1"}}), "fieldDuplicates", whole).text, basic)
      << "a list is no basic type";
  EXPECT_EQ(runMethod(pairs({{"a", "0"}}), "fieldDuplicates",
                      [](CodeBuilder& fb, const Params& p) {
                        // The pair has two elements, so index 5 is out of bounds and the field
                        // ends up without a value.
                        fb.Entrypoint(fb.Call(p[0], "[]", {lit::Int(5)}));
                      })
                .text,
            basic)
      << "a field without value";
  EXPECT_EQ(
      runMethod(pairs({{"a", "0"}}), "fieldDuplicates", [](CodeBuilder&, const Params&) {}).text,
      basic)
      << "no entry point, no field";

  CodeBuilder b;
  uint64_t l = b.Value(pairs({{"a", "0"}}));
  // An int takes the place of the field function, which is reported with another message than a
  // field of the wrong type.
  uint64_t call = b.Call(l, "fieldDuplicates", {lit::Ref(l), lit::Int(1)});
  b.Entrypoint(call);
  EXPECT_EQ(RunCode(b).Value(call)->Error->Message(),
            "Expected resource field, unable to get field value from int");
}

TEST(ListBlocks, QuantifiersOverAFilter) {
  struct Case {
    std::vector<int64_t> list;
    const char* all;
    const char* none;
    const char* any;
    const char* one;
  };
  // all(x > 4) is $all over $whereNot, the others follow where: the verdicts are the
  // quantifiers' meaning over the condition.
  const Case cases[] = {
      {{1, 2}, "shared false", "shared true", "shared false", "shared false"},
      {{5, 1}, "shared false", "shared false", "shared true", "shared true"},
      {{5, 6}, "shared true", "shared false", "shared true", "shared false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.list.size() << " elements, " << c.any);
    CodeBuilder b;
    uint64_t l = b.Value(intArgs(c.list));
    uint64_t fn = b.Block(1, greaterThan(4));
    uint64_t rejected = b.Call(l, "$whereNot", {lit::Ref(l), lit::Fn(fn)});
    uint64_t kept = b.Call(l, "where", {lit::Ref(l), lit::Fn(fn)});
    // "$all" reads the rejected elements and the other three read the kept ones. The checks below
    // address the verdicts by their position in this vector.
    std::vector<uint64_t> q = {b.Call(rejected, "$all"), b.Call(kept, "$none"),
                               b.Call(kept, "$any"), b.Call(kept, "$one")};
    for (uint64_t r : q) b.Entrypoint(r);
    auto run = RunCode(b);
    ASSERT_TRUE(run.status) << run.status.error().Message();
    EXPECT_EQ(Describe(Outcome::Of(run.Value(q[0]))), c.all);
    EXPECT_EQ(Describe(Outcome::Of(run.Value(q[1]))), c.none);
    EXPECT_EQ(Describe(Outcome::Of(run.Value(q[2]))), c.any);
    EXPECT_EQ(Describe(Outcome::Of(run.Value(q[3]))), c.one);
  }
  // An empty list: every filter answers the list itself, and the quantifiers see no element.
  struct Empty {
    const char* method;
    const char* want;
  };
  for (Empty e : {Empty{"$all", "shared true"}, Empty{"$none", "shared true"},
                  Empty{"$any", "shared false"}, Empty{"$one", "shared false"}}) {
    SCOPED_TRACE(e.method);
    EXPECT_EQ(Describe(testing::CallBuiltin(ArrayData({}, Int), e.method)), e.want);
    // The quantifiers only count what is left and never look at the element itself. With a single
    // 7, "$any" and "$one" hold, while "$all" and "$none" need an empty list.
    EXPECT_EQ(Describe(testing::CallBuiltin(ArrayData({7}, Int), e.method)),
              std::string(e.method) == "$one" || std::string(e.method) == "$any" ? "shared true"
                                                                                 : "shared false");
  }
  // A null list is not treated as an empty one: all four give an error instead of a verdict,
  // because there was nothing to count.
  for (const char* m : {"$all", "$none", "$any", "$one"}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(Describe(testing::CallBuiltin(NewData(Array(Int), HostValue()), m)),
              "bool error: failed to validate all entries (list is null)");
  }
}

}  // namespace
}  // namespace kyt::llx
