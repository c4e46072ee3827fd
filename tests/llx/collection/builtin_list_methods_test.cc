// List methods without function blocks, called through their rows with literal arguments.
#include "llx/collection/builtin_list_methods.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "llx/sample.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/operators.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using namespace types;
using testing::Arg;
using testing::CallBuiltin;
using testing::Describe;
namespace lit = testing::lit;
namespace val = testing::val;

// One call per row: the value the method is bound to, the method, its literal arguments, and the
// expected outcome as text. In that text "fail:" marks a call that failed, while a type followed
// by "error:" is a value of that type carrying an error.
struct Case {
  const char* what;
  RawDataPtr bound;
  const char* method;
  std::vector<Arg> args;
  const char* want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The method is part of the trace because some rows share the same description, for example
    // the pairs for "in" and "notIn".
    SCOPED_TRACE(::testing::Message() << c.what << " (" << c.method << ")");
    EXPECT_EQ(Describe(CallBuiltin(c.bound, c.method, c.args)), c.want);
  }
}

// Bound values are built directly as runtime data. The Args helpers below build literal arguments
// instead, the way compiled code carries them, so the two kinds cannot be exchanged.
RawDataPtr ints(std::vector<HostValue> v) { return val::List(Int, std::move(v)); }
RawDataPtr strs(std::vector<HostValue> v) { return val::List(String, std::move(v)); }
Arg intArgs(const std::vector<int64_t>& ns) {
  std::vector<Arg> out;
  for (int64_t n : ns) out.push_back(lit::Int(n));
  return lit::List(Int, out);
}
Arg strArgs(const std::vector<std::string>& ss) {
  std::vector<Arg> out;
  for (const std::string& s : ss) out.push_back(lit::Str(s));
  return lit::List(String, out);
}

// A null list without an error and one with an error are kept apart, because some methods pass the
// error on and others drop it.
const RawDataPtr kNullInts = val::Null(Array(Int));
const RawDataPtr kFailedInts = val::Failed(Array(Int), "no data");

TEST(ListMethods, ElementAccessAndSize) {
  // A negative index has the size added: for three elements -1 becomes 2 and -3 becomes 0, while
  // -4 becomes -1 and is refused. The message shows the index as it was given, and its maximum is
  // the size minus one, so -1 for an empty list. The smallest integer is covered because negating
  // it would overflow. A null list is answered before the arguments are counted. "first" and
  // "last" give a typed null where "[]" would fail, and an absent list has length 0 while a null
  // one has no length.
  check({
      {"the last by -1", ints({1, 2, 3}), "[]", {lit::Int(-1)}, "int 3"},
      {"the first by -3", ints({1, 2, 3}), "[]", {lit::Int(-3)}, "int 1"},
      {"-4 of three",
       ints({1, 2, 3}),
       "[]",
       {lit::Int(-4)},
       "fail: array index out of bound (trying to access element -4, max: 2)"},
      {"3 of three",
       ints({1, 2, 3}),
       "[]",
       {lit::Int(3)},
       "fail: array index out of bound (trying to access element 3, max: 2)"},
      {"0 of none",
       ints({}),
       "[]",
       {lit::Int(0)},
       "fail: array index out of bound (trying to access element 0, max: -1)"},
      {"the smallest integer",
       ints({1}),
       "[]",
       {lit::Int(std::numeric_limits<int64_t>::min())},
       "fail: array index out of bound (trying to access element -9223372036854775808, max: 0)"},
      {"a null list before its arguments", kNullInts, "[]", {}, "int null"},
      {"no argument", ints({1}), "[]", {}, "fail: Called [] with 0 arguments, only 1 supported."},
      {"two arguments",
       ints({1}),
       "[]",
       {lit::Int(0), lit::Int(1)},
       "fail: called [] with 2 arguments, only 1 supported."},
      {"a text index", ints({1}), "[]", {lit::Str("0")}, "fail: called [] with wrong type string"},
      {"not a list",
       val::Mistyped(Array(Int), HostValue(1)),
       "[]",
       {lit::Int(0)},
       "fail: failed to typecast []int into array"},
      {"first", ints({1, 2}), "first", {}, "int 1"},
      {"last", ints({1, 2}), "last", {}, "int 2"},
      {"first of none", strs({}), "first", {}, "string null"},
      {"last of none", strs({}), "last", {}, "string null"},
      {"first of null, without its error", kFailedInts, "first", {}, "int null"},
      {"length", ints({1, 2}), "length", {}, "int 2"},
      {"length of an absent list", val::AbsentList(Int), "length", {}, "int 0"},
      {"length of null", kNullInts, "length", {}, "int null"},
      {"length of null keeps its error", kFailedInts, "length", {}, "int error: no data"},
      {"notEmpty", ints({1}), "notEmpty", {}, "shared true"},
      {"notEmpty of none", ints({}), "notEmpty", {}, "shared false"},
      {"notEmpty of null", kNullInts, "notEmpty", {}, "shared false"},
  });
}

TEST(ListMethods, AComputedIndexIsRefused) {
  testing::CodeBuilder b;
  uint64_t zero = b.Value(lit::Int(0));
  uint64_t list = b.Value(lit::List(Int, {lit::Int(1)}));
  // The ref leads to the int 0, which would be a valid index as a literal. The method looks at the
  // argument's own type and does not resolve it, so it sees a ref and refuses.
  uint64_t at = b.Call(list, "[]", {lit::Ref(zero)});
  b.Entrypoint(at);
  auto run = testing::RunCode(b);
  // The call must have reported a value before its error can be read; a null pointer here would
  // crash the next line.
  ASSERT_TRUE(run.Value(at));
  EXPECT_EQ(run.Value(at)->Error->Message(), "called [] with wrong type ref");
}

TEST(ListMethods, Reshaping) {
  // Depth differs from element to element: 2 sits two lists deep, 3 sits at the top, and the empty
  // list adds nothing, so the flat result is 1, 2, 3.
  RawDataPtr nested = val::List(Any, {List{1, List{2}}, 3, List{}});
  // "flat" removes the list levels from the type as well, so a list of int lists becomes []int.
  // For "join" the order of checks shows: an empty list gives the empty text before the separator
  // is examined, so even an int passes there, while a list with elements refuses it. Two arguments
  // count as no separator at all. A null list gives "join" a string that keeps the error, but a
  // value that is no list gives an error under the list's type.
  check({
      {"nested at every depth", nested, "flat", {}, "[]any [1, 2, 3]"},
      {"lists of lists of ints",
       val::List(Array(Int), {List{1}, List{2, 3}}),
       "flat",
       {},
       "[]int [1, 2, 3]"},
      {"flat of null", kFailedInts, "flat", {}, "[]int error: no data"},
      {"flat of no list",
       val::Mistyped(Array(Int), HostValue(1)),
       "flat",
       {},
       "[]int error: incorrect type, no array data found"},
      {"reverse", ints({1, 2, 3}), "reverse", {}, "[]int [3, 2, 1]"},
      {"reverse of null", kNullInts, "reverse", {}, "[]int null"},
      {"reverse of no list",
       val::Mistyped(Array(Int), HostValue(1)),
       "reverse",
       {},
       "[]int error: incorrect type, no array data found"},
      {"join with a separator", ints({1, 2, 3}), "join", {lit::Str(", ")}, "string \"1, 2, 3\""},
      {"join without", ints({1, 2, 3}), "join", {}, "string \"123\""},
      {"join of none ignores the separator", ints({}), "join", {lit::Int(1)}, "string \"\""},
      {"a separator that is no text",
       ints({1}),
       "join",
       {lit::Int(1)},
       "fail: separator provided to join() must be a string"},
      {"a null separator",
       ints({1}),
       "join",
       {lit::Null()},
       "fail: separator provided to join() must be a string"},
      {"two arguments: no separator",
       strs({"a", "b"}),
       "join",
       {lit::Str("-"), lit::Str("+")},
       "string \"ab\""},
      {"join of null", kFailedInts, "join", {}, "string error: no data"},
      {"join of no list",
       val::Mistyped(Array(Int), HostValue(1)),
       "join",
       {},
       "[]int error: incorrect type, no array data found"},
  });
}

TEST(ListMethods, DuplicatesAndSets) {
  // Reading from the left, "unique" keeps 1, 2 and 3 at their first occurrence. "duplicates" takes
  // 1 and then 2 at their second occurrence, and the third 1 adds nothing more.
  RawDataPtr repeats = ints({1, 2, 1, 3, 2, 1});
  // The two elements are equal, yet lists are no basic type, so the methods that compare elements
  // refuse them instead of reporting a duplicate.
  RawDataPtr lists = val::List(Array(Int), {List{1}, List{1}});
  // "difference" drops every bound element that equals an argument, so both 2s go. "containsAll"
  // and "containsNone" answer with the offending elements, and an empty list means that the
  // condition holds. "containsAll" uses up one bound element per argument: with 1, 2 against 1, 1,
  // 3 the second 1 and the 3 stay uncovered. "containsNone" goes by the arguments, so 2, 2 against
  // a list with a single 2 gives 2 twice. Argument types must match exactly, and the names in the
  // messages can differ from the method called.
  check({
      {"first occurrences", repeats, "unique", {}, "[]int [1, 2, 3]"},
      {"second occurrences", repeats, "duplicates", {}, "[]int [1, 2]"},
      {"NaN equals nothing",
       val::List(Float, {std::nan(""), std::nan("")}),
       "duplicates",
       {},
       "[]float []"},
      {"-0 equals 0", val::List(Float, {0.0, -0.0}), "unique", {}, "[]float [0]"},
      {"a list of lists",
       lists,
       "duplicates",
       {},
       "fail: cannot extract duplicates from array, must be a basic type, try using a field "
       "argument"},
      {"unique of null", kFailedInts, "unique", {}, "[]int error: no data"},
      {"difference", ints({1, 2, 2, 3}), "difference", {intArgs({2})}, "[]int [1, 3]"},
      {"difference with another type",
       ints({1}),
       "difference",
       {strArgs({"1"})},
       "fail: called `difference` with wrong type (got: []string, expected:[]int)"},
      {"difference without argument",
       ints({1}),
       "difference",
       {},
       "fail: Called `difference` with 0 arguments, only 1 supported."},
      {"difference with two",
       ints({1}),
       "difference",
       {intArgs({}), intArgs({})},
       "fail: called `difference` with 2 arguments, only 1 supported."},
      {"difference of lists",
       lists,
       "difference",
       {lit::Raw(Array(Array(Int)).Code())},
       "fail: cannot compare array entries"},
      {"difference of null", kFailedInts, "difference", {intArgs({1})}, "[]int error: no data"},
      {"containsAll: what is not covered",
       ints({1, 2}),
       "containsAll",
       {intArgs({1, 1, 3})},
       "[]int [1, 3]"},
      {"containsAll: every repeat covered",
       ints({1, 1, 2}),
       "containsAll",
       {intArgs({1, 1})},
       "[]int []"},
      {"containsAll with another type",
       ints({1}),
       "containsAll",
       {strArgs({"1"})},
       "fail: called `arrayContainsAll` with wrong type (got: []string, expected:[]int)"},
      {"containsNone: once per equal argument",
       ints({1, 2}),
       "containsNone",
       {intArgs({2, 2})},
       "[]int [2, 2]"},
      {"containsNone: nothing in common", ints({1, 2}), "containsNone", {intArgs({3})}, "[]int []"},
      {"containsNone with another type",
       ints({1}),
       "containsNone",
       {strArgs({"1"})},
       "fail: called `arrayNone` with wrong type (got: []string, expected:[]int)"},
      {"containsNone without argument",
       ints({1}),
       "containsNone",
       {},
       "fail: Called `arrayContainsNone` with 0 arguments, only 1 supported."},
  });
}

TEST(ListMethods, MembershipOfTexts) {
  // "in" asks whether every bound text occurs in the argument, which an empty list fulfils.
  // "notIn" is its plain negation: "a", "d" against "a", "b" is true because "d" is missing,
  // although "a" is present. An element that is no text never matches, even the int 1 against "1".
  // With a null argument "in" is false and "notIn" true, but a null bound list gives no verdict
  // and keeps its error.
  check({
      {"every text found", strs({"a", "b"}), "in", {strArgs({"a", "b", "c"})}, "shared true"},
      {"every text found", strs({"a", "b"}), "notIn", {strArgs({"a", "b", "c"})}, "shared false"},
      {"one missing", strs({"a", "d"}), "in", {strArgs({"a", "b"})}, "shared false"},
      {"one missing", strs({"a", "d"}), "notIn", {strArgs({"a", "b"})}, "shared true"},
      {"an int element", val::List(Any, {1}), "in", {strArgs({"1"})}, "shared false"},
      {"an empty list", strs({}), "in", {strArgs({})}, "shared true"},
      {"a null argument", strs({"a"}), "in", {lit::Null()}, "shared false"},
      {"a null argument", strs({"a"}), "notIn", {lit::Null()}, "shared true"},
      {"a null list keeps its error",
       val::Failed(Array(String), "no data"),
       "notIn",
       {strArgs({"a"})},
       "[]string error: no data"},
  });
}

TEST(ListMethods, SampleDrawsWithoutRepetition) {
  RawDataPtr five = ints({1, 2, 3, 4, 5});
  // A negative count is treated as zero and still gives a typed empty list, while a count that is
  // no int, null included, makes the call fail.
  check({
      {"a count below zero", five, "sample", {lit::Int(-1)}, "[]int []"},
      {"not a list",
       val::Mistyped(Array(Int), HostValue(1)),
       "sample",
       {lit::Int(1)},
       "fail: can't run sample on data, it's not a list"},
      {"a text count",
       five,
       "sample",
       {lit::Str("2")},
       "fail: failed to get count for sample, incorrect type of value"},
      {"a null count",
       five,
       "sample",
       {lit::Null()},
       "fail: failed to get count for sample, incorrect type of value"},
  });
  struct Draw {
    int64_t count;
    size_t size;
  };
  // A count above the size is cut down to it, so asking for 10 of 5 elements gives 5.
  for (Draw d : {Draw{2, 2}, Draw{5, 5}, Draw{10, 5}}) {
    SCOPED_TRACE(d.count);
    // The generator is process-wide and moves on with each draw, so it is seeded again before the
    // second call; otherwise the two results could not be compared.
    SeedProcessRandom(11);
    Outcome a = CallBuiltin(five, "sample", {lit::Int(d.count)});
    SeedProcessRandom(11);
    Outcome b = CallBuiltin(five, "sample", {lit::Int(d.count)});
    ASSERT_TRUE(a.value);
    EXPECT_EQ(a.value->Type, Array(Int));
    const List& picked = *a.value->Value.As<ListPtr>();
    ASSERT_EQ(picked.size(), d.size);
    // The five source values are all different, so a set smaller than the sample would mean that
    // an element was drawn twice.
    std::set<int64_t> distinct;
    for (const HostValue& v : picked) distinct.insert(v.As<int64_t>());
    EXPECT_EQ(distinct.size(), d.size) << "no element twice";
    // The check for an empty set comes first because begin and rbegin of an empty set must not be
    // dereferenced.
    EXPECT_TRUE(distinct.empty() || (*distinct.begin() >= 1 && *distinct.rbegin() <= 5));
    EXPECT_EQ(Describe(a), Describe(b)) << "one seed, one draw";
  }
  // All draws above were bound to this same list, so a shuffle in place would show up here.
  EXPECT_EQ(Describe(Outcome::Of(five)), "[]int [1, 2, 3, 4, 5]") << "the list is unchanged";
  // A null list gives the shared null here, not a null typed after the list as "reverse" does.
  EXPECT_EQ(CallBuiltin(kNullInts, "sample", {lit::Int(1)}).value, SharedNull());
}

}  // namespace
}  // namespace kyt::llx
