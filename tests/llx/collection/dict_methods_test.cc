// Dict methods without function blocks, by what the dict holds: element access, size, keys and
// values, sampling, flattening, the list comparisons and contains.
#include "llx/collection/builtin_dict_methods.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "llx/code.h"
#include "llx/collection/builtin_list_methods.h"
#include "llx/dict_kind.h"
#include "llx/sample.h"
#include "llx/scalar/builtin_number_methods.h"
#include "llx/scalar/builtin_string.h"
#include "llx/testing/operators.h"
#include "llx/testing/run.h"
#include "types/convert.h"

namespace kyt::llx {
namespace {

using testing::Arg;
using testing::CodeBuilder;
using testing::Describe;
using testing::Step;
using types::HostValue;
using types::List;
using types::StringMap;
namespace lit = testing::lit;

// L and M wrap a list or map so that it can sit inside another host value, and D turns a host
// value into dict data, the form in which a handler receives what it is called on. HostValue also
// converts from plain scalars, so D(5) and D("abc") need no wrapper.
HostValue L(List l) { return HostValue(std::move(l)); }
HostValue M(StringMap m) { return HostValue(std::move(m)); }
RawDataPtr D(HostValue v) { return types::DictData(std::move(v)); }

// A negative index counts from the end: on three elements -1 becomes 2 and -3 becomes 0, while -4
// becomes -1 and fails. The failure prints the index as it was written, not the shifted one, next
// to the largest valid index, which for an empty list is -1. The smallest integer plus the length
// is still negative, so it has to fail in the same way and not wrap round to a valid position.
TEST(DictMethods, Index) {
  struct Case {
    const char* what;
    HostValue dict;
    std::vector<Arg> args;
    const char* want;
  };
  // What the dict holds decides the key type it accepts: an int for a list, a text for a map. An
  // absent map key gives a null dict, whereas an index outside a list fails the call. A null dict
  // answers null, but a text or an int fails because it has no accessor.
  const Case cases[] = {
      {"a key of a map", M({{"a", 1}}), {lit::Str("a")}, "dict 1"},
      {"an absent key", M({{"a", 1}}), {lit::Str("b")}, "dict null"},
      {"the last element", L({1, 2, 3}), {lit::Int(-1)}, "dict 3"},
      {"the first element from the end", L({1, 2, 3}), {lit::Int(-3)}, "dict 1"},
      {"the first element", L({1, 2, 3}), {lit::Int(0)}, "dict 1"},
      {"one past the end",
       L({1, 2, 3}),
       {lit::Int(3)},
       "fail: array index out of bound (trying to access element 3, max: 2)"},
      {"one before the start",
       L({1, 2, 3}),
       {lit::Int(-4)},
       "fail: array index out of bound (trying to access element -4, max: 2)"},
      {"the smallest integer",
       L({1, 2, 3}),
       {lit::Int(std::numeric_limits<int64_t>::min())},
       "fail: array index out of bound (trying to access element -9223372036854775808, max: 2)"},
      {"an empty list",
       L({}),
       {lit::Int(0)},
       "fail: array index out of bound (trying to access element 0, max: -1)"},
      {"null", HostValue(), {lit::Int(0)}, "dict null"},
      {"a text key on a list", L({1}), {lit::Str("a")}, "fail: Called [] with wrong type string"},
      {"an int key on a map", M({{"a", 1}}), {lit::Int(0)}, "fail: Called [] with wrong type int"},
      {"a ref, even on a map",
       M({{"a", 1}}),
       {lit::Ref(MakeRef(1, 1))},
       "fail: Called [] with wrong type ref"},
      {"a text",
       HostValue("abc"),
       {lit::Int(0)},
       "fail: dict value does not support accessor `[]`"},
      {"an int", HostValue(5), {lit::Int(0)}, "fail: dict value does not support accessor `[]`"},
      {"two arguments",
       L({1}),
       {lit::Int(0), lit::Int(1)},
       "fail: Called [] with 2 arguments, only 1 supported."},
      {"no argument", L({1}), {}, "fail: Called [] with 0 arguments, only 1 supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    // The ref leads to "a", a key the map does hold, so a failure that names ref shows that the
    // handler judges the argument as written and does not compute it first.
    b.Value(lit::Str("a"));  // the chunk the ref case names
    uint64_t call = b.Call(0, "[]", c.args);
    Step s(b);
    EXPECT_EQ(Describe(s.Call(dictGetIndex, D(c.dict), call)), c.want);
  }
}

// Handlers that read no argument, by what the dict holds.
TEST(DictMethods, AnswersFromTheDictAlone) {
  // In byte order "B" (0x42) comes before "a" (0x61) and "b" (0x62), so first gives 3 and last
  // gives 1. Insertion order would swap the two answers, and an order that ignores case would give
  // 2 for first.
  HostValue keyed = M({{"b", 1}, {"a", 2}, {"B", 3}});
  struct Case {
    const char* what;
    ChunkHandlerFuncV2 handler;
    RawDataPtr dict;
    // Describe marks a failed call with "fail:" and a returned value that carries an error with
    // its type and "error:". It also tells a shared constant ("shared false") from a bool made for
    // the answer ("bool false"), so these texts pin down which path a handler took as well as the
    // value.
    const char* want;
  };
  // A null dict that already carries an error, since handlers treat that error differently: length
  // drops it and returns a plain null, keys puts its own error in its place, and flat passes
  // "upstream" on.
  const RawDataPtr failedNull = types::ErrorData(types::Dict, kyt::Error::New("upstream"));
  // The text in the byte count is h, two bytes for the accented letter, then llo: 1 + 2 + 3 = 6.
  // An absent list still counts as a list of length 0 and not as null. Only nested lists are
  // opened by flat, at whatever depth they occur here; the map stays a single element.
  const Case cases[] = {
      {"first: the smallest key, byte for byte", dictGetFirstIndexV2, D(keyed), "dict 3"},
      {"last: the largest key", dictGetLastIndexV2, D(keyed), "dict 1"},
      {"first of a list", dictGetFirstIndexV2, D(L({7, 8})), "dict 7"},
      {"last of a list", dictGetLastIndexV2, D(L({7, 8})), "dict 8"},
      {"first of a text", dictGetFirstIndexV2, D("abc"), "dict null"},
      {"last of an empty list", dictGetLastIndexV2, D(L({})), "dict null"},
      {"first of an empty map", dictGetFirstIndexV2, D(M({})), "dict null"},

      {"length of a text counts bytes", dictLengthV2, D("h\xc3\xa9llo"), "int 6"},
      {"length of a list", dictLengthV2, D(L({1, 2})), "int 2"},
      {"length of a map", dictLengthV2, D(keyed), "int 3"},
      {"length of an absent list", dictLengthV2, D(HostValue(types::ListPtr())), "int 0"},
      {"length of null: a dict without the error", dictLengthV2, failedNull, "dict null"},
      {"length of an int", dictLengthV2, D(5), "fail: dict value does not support `length`"},
      {"length of a bool", dictLengthV2, D(true), "fail: dict value does not support `length`"},

      {"notEmpty of a text", dictNotEmptyV2, D("x"), "bool true"},
      {"notEmpty of an empty list", dictNotEmptyV2, D(L({})), "bool false"},
      {"notEmpty of null", dictNotEmptyV2, D(HostValue()), "shared false"},
      {"notEmpty of a float", dictNotEmptyV2, D(1.5),
       "fail: dict value does not support field `notEmpty`"},

      {"keys of null", dictKeysV2, failedNull, "[]dict error: failed to get keys of `null`"},
      {"values of null", dictValuesV2, D(HostValue()),
       "[]dict error: failed to get values of `null`"},
      {"keys of a map", dictKeysV2, D(M({{"a", 1}})), "[]string [\"a\"]"},
      {"values of a map", dictValuesV2, D(M({{"a", 1}})), "[]dict [1]"},
      {"keys of a list", dictKeysV2, D(L({1})), "fail: dict value does not support field `keys`"},
      {"values of a text", dictValuesV2, D("x"),
       "fail: dict value does not support field `values`"},

      {"flat opens nested lists, not maps", dictFlat, D(L({1, L({2, L({3})}), M({{"a", 4}})})),
       "dict [1, 2, 3, {a: 4}]"},
      {"flat of null keeps its error", dictFlat, failedNull, "dict error: upstream"},
      {"flat of a map", dictFlat, D(M({})), "dict error: incorrect type, no array data found"},
      {"flat of a text", dictFlat, D("x"), "dict error: incorrect type, no array data found"},
  };
  // One chunk keyed "length" serves the whole table, because these handlers read no argument. The
  // failures still name notEmpty, keys or values, so those names come from the handlers and not
  // from the key of the call.
  CodeBuilder b;
  uint64_t call = b.Call(0, "length");
  Step s(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(s.Call(c.handler, c.dict, call)), c.want);
  }
}

// One call with argument 0 computed as `arg`; no argument when it is null.
Outcome callWith(ChunkHandlerFuncV2 handler, const char* key, const RawDataPtr& bound,
                 RawDataPtr arg, size_t extraArgs = 0) {
  CodeBuilder b;
  // This null only reserves a place in the code that argument 0 can refer to. Its result is
  // supplied below, so a handler that resolves the ref gets the caller's data and not this null.
  uint64_t a = b.Value(lit::Null());
  std::vector<Arg> args;
  if (arg) args.push_back(lit::Ref(a));
  // The padding exists to make the argument count wrong. Without a first argument these zeros
  // would take position 0 themselves, so cases that want no argument leave extraArgs at 0.
  for (size_t i = 0; i < extraArgs; ++i) args.push_back(lit::Int(0));
  uint64_t call = b.Call(0, key, args);
  Step s(b);
  // The result must be stored before the handler runs, or the handler would find argument 0 not
  // yet computed. The pointer is moved away here, so the test that adds the ref to the argument
  // list has to come earlier.
  if (arg) s.Computed(a, std::move(arg));
  return s.Call(handler, bound, call);
}

// The same call with argument 0 written into the code as a literal: resolving it makes a value
// that nothing but the handler holds.
Outcome callWithLiteral(ChunkHandlerFuncV2 handler, const char* key, const RawDataPtr& bound,
                        const RawDataPtr& arg) {
  // Data that has no literal form comes back as a failed outcome with the conversion's error, so a
  // mismatch in the calling test shows the reason.
  kyt::Result<types::PrimitivePtr> p = types::raw2primitive(arg->Value, arg->Type);
  if (!p) return Outcome::Fail(p.error());
  CodeBuilder b;
  uint64_t call = b.Call(0, key, {Arg{std::shared_ptr<const Primitive>(std::move(*p))}});
  Step s(b);
  return s.Call(handler, bound, call);
}

// Which elements are picked is random, so the table compares only how many there are. The count is
// clamped to what exists: 8 from five elements gives 5, and -1 gives 0. The type of the count is
// checked before the kind of dict, which is why a text count on a text reports the count.
TEST(DictMethods, Sample) {
  HostValue five = L({1, 2, 3, 4, 5});
  struct Case {
    const char* what;
    HostValue dict;
    RawDataPtr count;
    const char* want;  // the number of picks, or the answer
  };
  const Case cases[] = {
      {"two of a list", five, types::IntData(2), "2"},
      {"all of a list", five, types::IntData(8), "5"},
      {"none", five, types::IntData(-1), "0"},
      {"two of a map", M({{"a", 1}, {"b", 2}, {"c", 3}}), types::IntData(2), "2"},
      {"null", HostValue(), types::IntData(2), "shared null"},
      {"a text count, even on a text", HostValue("x"), types::StringData("2"),
       "fail: failed to get count for sample, incorrect type of value"},
      {"a text", HostValue("x"), types::IntData(1),
       "fail: failed to get sample, must be an array or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = callWith(dictSample, "sample", D(c.dict), c.count);
    // The shared null is a value too, so it has to be told apart first; otherwise it would reach
    // the last branch and be measured as a collection of picks.
    if (o.value == types::SharedNull()) {
      EXPECT_STREQ(c.want, "shared null");
    } else if (!o.value) {
      EXPECT_EQ(Describe(o), c.want);
    } else {
      // A sample keeps the dict type whether it was taken from a list or a map, and dictSize
      // counts the elements of either.
      EXPECT_EQ(o.value->Type, types::Dict);
      EXPECT_EQ(std::to_string(dictSize(o.value->Value)), c.want);
    }
  }
  // Host lists sit behind a ListPtr, so a sampler that shuffled in place could reorder the
  // caller's own list. Comparing the full order catches that as well as lost elements.
  EXPECT_EQ(Describe(Outcome::Of(D(five))), "dict [1, 2, 3, 4, 5]") << "the dict is unchanged";
  // A seeded generator repeats its picks.
  SeedProcessRandom(3);
  // The first call uses up random numbers, so the generator is seeded again before the second one.
  // Without that the second call would continue the sequence and could pick other elements.
  std::string first = Describe(callWith(dictSample, "sample", D(five), types::IntData(3)));
  SeedProcessRandom(3);
  EXPECT_EQ(Describe(callWith(dictSample, "sample", D(five), types::IntData(3))), first);
}

// Difference gives the dict's elements that the argument lacks, containsAll the argument's
// elements that the dict does not cover, and containsNone the dict's elements that the argument
// has. An empty answer from the last two therefore means the check holds. A dict or an argument of
// the wrong kind is answered with an error inside a dict value, not with a failed call.
TEST(DictMethods, ListComparisons) {
  const char* notAList = "dict error: cannot compute difference of lists, argument is not a list";
  const char* argNotAList =
      "dict error: tried to call function with a non-array, please make sure the argument is an "
      "array";
  RawDataPtr failedNull = types::ErrorData(types::Dict, kyt::Error::New("upstream"));
  struct Case {
    const char* what;
    ChunkHandlerFuncV2 handler;
    RawDataPtr dict;
    RawDataPtr arg;
    const char* want;
  };
  auto ints = [](List l) { return types::ArrayData(std::move(l), types::Int); };
  // Repeats count differently. In difference and containsNone one 2 in the argument matches both
  // 2s of the dict. In containsAll a dict element covers one argument element: against [1, 2] the
  // argument [1, 1, 3] uses up the single 1, which leaves [1, 3].
  const Case cases[] = {
      {"difference keeps repeats", dictDifferenceV2, D(L({1, 2, 2, 3})), ints({2}), "dict [1, 3]"},
      {"an int is no float", dictDifferenceV2, D(L({1})), types::ArrayData({1.0}, types::Float),
       "dict [1]"},
      {"nested lists compare deeply", dictDifferenceV2, D(L({L({1}), L({2})})),
       types::ArrayData({L({2})}, types::Array(types::Int)), "dict [[1]]"},
      {"nulls are equal", dictDifferenceV2, D(L({HostValue(), 1})),
       types::ArrayData({HostValue()}, types::Dict), "dict [1]"},
      {"containsAll: what the dict does not cover", dictContainsAll, D(L({1, 2})), ints({1, 1, 3}),
       "dict [1, 3]"},
      {"containsAll: all covered", dictContainsAll, D(L({3, 1, 2})), ints({1, 2}), "dict []"},
      {"containsAll leaves the argument", dictContainsAll, D(L({})), ints({4}), "dict [4]"},
      {"containsNone: each found element once", dictContainsNone, D(L({1, 2})), ints({2, 2}),
       "dict [2]"},
      {"containsNone: repeats of the dict stay", dictContainsNone, D(L({2, 1, 2})), ints({2}),
       "dict [2, 2]"},
      {"containsNone: none found", dictContainsNone, D(L({1})), ints({2}), "dict []"},
      {"a map", dictDifferenceV2, D(M({})), ints({1}), notAList},
      {"a map, containsAll", dictContainsAll, D(M({})), ints({1}), notAList},
      {"an argument that is no list", dictContainsNone, D(L({1})), types::IntData(1), argNotAList},
      {"a null argument", dictDifferenceV2, D(L({1})), types::NewData(types::Int, HostValue()),
       argNotAList},
      {"null keeps its error", dictContainsAll, failedNull, ints({1}), "dict error: upstream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The argument's data is shared with the table and used again by the literal run, so a handler
    // that removed elements from it in place would spoil the next answer. The literal run covers
    // the opposite ownership, where the handler could take the value over.
    EXPECT_EQ(Describe(callWith(c.handler, "difference", c.dict, c.arg)), c.want)
        << "argument computed";
    EXPECT_EQ(Describe(callWithLiteral(c.handler, "difference", c.dict, c.arg)), c.want)
        << "argument literal";
  }
  struct Count {
    ChunkHandlerFuncV2 handler;
    RawDataPtr arg;
    size_t extra;
    const char* want;
  };
  // The total is the first argument, if there is one, plus the padding, so ints({1}) with 2 extra
  // makes 3. The texts are compared exactly, including "Called" against "called".
  const Count counts[] = {
      {dictDifferenceV2, nullptr, 0,
       "fail: Called `difference` with 0 arguments, only 1 supported."},
      {dictDifferenceV2, ints({1}), 1,
       "fail: called `difference` with 2 arguments, only 1 supported."},
      {dictContainsAll, nullptr, 0,
       "fail: Called `containsAll` with 0 arguments, only 1 supported."},
      {dictContainsNone, ints({1}), 2,
       "fail: Called `containsNone` with 3 arguments, only 1 supported."},
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Describe(callWith(c.handler, "difference", D(L({1})), c.arg, c.extra)), c.want);
  }
  EXPECT_EQ(Describe(callWith(dictDifferenceV2, "difference", failedNull, nullptr)),
            "dict error: upstream")
      << "a null dict is answered before its arguments are counted";
}

TEST(DictMethods, ContainsOneValue) {
  // The letter b occurs only in "abc", one list further in, so a search that stopped at the outer
  // elements would answer false.
  HostValue nested = L({"a", L({"x", "abc"})});
  struct Case {
    const char* what;
    ChunkHandlerFuncV2 handler;
    HostValue dict;
    RawDataPtr arg;
    const char* want;
  };
  // Only texts are searched, directly or through nested lists. Maps are not entered, and a number
  // in the dict is not turned into text, although an int argument is: 5 is looked for as "5" and
  // -12 as "-12". An empty text is found in an empty text but not in null.
  const Case cases[] = {
      {"a text at depth", dictContainsStringV2, nested, types::StringData("b"), "bool true"},
      {"not in a map", dictContainsStringV2, M({{"k", "abc"}}), types::StringData("b"),
       "bool false"},
      {"the empty text is in every text", dictContainsStringV2, HostValue(""),
       types::StringData(""), "bool true"},
      {"nothing in a number", dictContainsStringV2, HostValue(5), types::StringData("5"),
       "bool false"},
      {"nothing in null", dictContainsStringV2, HostValue(), types::StringData(""), "bool false"},
      {"a null argument", dictContainsStringV2, HostValue("x"),
       types::NewData(types::String, HostValue()), "shared false"},
      {"an int's decimal text", dictContainsIntV2, HostValue("a5"), types::IntData(5), "bool true"},
      {"a negative int", dictContainsIntV2, L({"x-12"}), types::IntData(-12), "bool true"},
      {"an int holds no int", dictContainsIntV2, HostValue(5), types::IntData(5), "bool false"},
      {"a pattern at depth", dictContainsRegex, nested, types::RegexData("^a.c$"), "bool true"},
      {"a pattern nowhere", dictContainsRegex, nested, types::RegexData("z"), "bool false"},
      {"a pattern that does not compile", dictContainsRegex, HostValue("x"), types::RegexData("("),
       "fail: Failed to compile regular expression: ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(callWith(c.handler, "contains", D(c.dict), c.arg)), c.want);
  }
}

// Nested lists far deeper than any stack allows recursion for.
TEST(DictMethods, ContainsInADeepList) {
  constexpr int kDepth = 100000;
  HostValue v = L({"needle"});
  // One more list is wrapped around the value per round, so the search has to keep its own stack
  // or queue to reach the text.
  for (int i = 0; i < kDepth; ++i) v = L({v});
  EXPECT_EQ(Describe(callWith(dictContainsStringV2, "contains", D(v), types::StringData("eed"))),
            "bool true");
  // Layers are taken off one at a time, because dropping the outermost list at once would destroy
  // the nested ones recursively and could exhaust the stack.
  for (int i = 0; i < kDepth; ++i) {
    // The element is copied out before v is overwritten. Assigning it straight from the list would
    // read from storage that the assignment itself may release.
    HostValue inner = (*v.If<types::ListPtr>())->front();
    v = inner;
  }
}

// The counterparts of the string methods: a text goes to the string handler of the same key,
// any other kind fails naming the key.
TEST(DictMethods, StringCounterparts) {
  struct Case {
    const char* key;
    ChunkHandlerFuncV2 dict;
    ChunkHandlerFuncV2 text;
    RawDataPtr arg;  // argument 0, or none
  };
  auto texts = [](List l) { return types::ArrayData(std::move(l), types::String); };
  // Both in handlers run under the key "in", and the failure expected from dictNotIn names that
  // key too.
  const Case cases[] = {
      {"camelcase", dictCamelcaseV2, stringCamelcaseV2, nullptr},
      {"downcase", dictDowncaseV2, stringDowncaseV2, nullptr},
      {"upcase", dictUpcaseV2, stringUpcaseV2, nullptr},
      {"lines", dictLinesV2, stringLinesV2, nullptr},
      {"split", dictSplitV2, stringSplitV2, types::StringData("b")},
      {"trim", dictTrimV2, stringTrimV2, nullptr},
      {"find", dictFindV2, stringFindV2, types::RegexData("[a-z]")},
      {"contains", dictContainsArrayStringV2, stringContainsArrayString, texts({"b"})},
      {"contains", dictContainsArrayDict, stringContainsArrayDict,
       types::ArrayData({1}, types::Dict)},
      {"contains", dictContainsArrayIntV2, stringContainsArrayInt,
       types::ArrayData({1}, types::Int)},
      {"contains", dictContainsArrayRegex, stringContainsArrayRegex,
       types::ArrayData({"^A"}, types::Regex)},
      {"in", dictIn, stringInArray, texts({"AbC x1"})},
      {"in", dictNotIn, stringNotInArray, texts({"AbC x1"})},
      {"inRange", dictInRange, stringInRange, types::IntData(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The answer is compared with that of the string handler, so no expected texts are repeated
    // here. The sample has outer blanks, mixed case, a line break and two b's, which gives
    // trimming, case changes, lines and split something to change.
    EXPECT_EQ(Describe(callWith(c.dict, c.key, D(" AbC x1\nb "), c.arg)),
              Describe(callWith(c.text, c.key, D(" AbC x1\nb "), c.arg)));
    std::string unsupported =
        std::string("fail: dict value does not support field `") + c.key + "`";
    if (std::string(c.key) == "inRange")
      unsupported = "fail: dict value does not support `inRange`";
    // Lists are a supported kind for the two in handlers, so this refusal does not apply to them.
    // Maps are refused by the whole table.
    if (std::string(c.key) != "in") {
      EXPECT_EQ(Describe(callWith(c.dict, c.key, D(L({"AbC"})), c.arg)), unsupported);
    }
    EXPECT_EQ(Describe(callWith(c.dict, c.key, D(M({{"k", "AbC"}})), c.arg)), unsupported);
    // For inRange a null and a number have answers of their own, checked in InRangeOfNumbers.
    if (std::string(c.key) != "inRange") {
      EXPECT_EQ(Describe(callWith(c.dict, c.key, D(HostValue()), c.arg)), unsupported);
      EXPECT_EQ(Describe(callWith(c.dict, c.key, D(5), c.arg)), unsupported);
    }
  }
}

// The list's element is looked up in the argument: "a" is found and "c" is not. On the same
// operands notIn gives the opposite answer.
TEST(DictMethods, InAndNotInOfAList) {
  auto texts = [](List l) { return types::ArrayData(std::move(l), types::String); };
  EXPECT_EQ(Describe(callWith(dictIn, "in", D(L({"a"})), texts({"a", "b"}))), "shared true");
  EXPECT_EQ(Describe(callWith(dictNotIn, "notIn", D(L({"a"})), texts({"a", "b"}))), "shared false");
  EXPECT_EQ(Describe(callWith(dictIn, "in", D(L({"c"})), texts({"a", "b"}))), "shared false");
}

TEST(DictMethods, InRangeOfNumbers) {
  struct Case {
    const char* what;
    HostValue dict;
    const char* want;
  };
  // Int bounds are applied to floats as well, so 9.5 lies between 1 and 10. Null is outside the
  // range and does not fail, while a bool is refused.
  CodeBuilder b;
  uint64_t call = b.Call(0, "inRange", {lit::Int(1), lit::Int(10)});
  Step s(b);
  const Case cases[] = {
      {"null", HostValue(), "shared false"},
      {"an int inside", HostValue(5), "shared true"},
      {"an int outside", HostValue(11), "shared false"},
      {"a float inside", HostValue(9.5), "shared true"},
      {"a bool", HostValue(true), "fail: dict value does not support `inRange`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(s.Call(dictInRange, D(c.dict), call)), c.want);
  }
}

TEST(DictMethods, ContainsADictValue) {
  struct Case {
    const char* what;
    HostValue dict;
    RawDataPtr arg;
    const char* want;
  };
  // The argument is a dict as well, so its search text depends on what it holds: 1 is looked for
  // as "1", which "x1" contains. A list has no such text and is simply not found, and a null
  // argument gives the shared false before any search result matters.
  const Case cases[] = {
      {"an int's text in a text", HostValue("x1"), D(1), "bool true"},
      {"a text in a nested list", L({"b", L({"a1"})}), D("a1"), "bool true"},
      {"nothing in a map", M({{"k", "a1"}}), D("a1"), "bool false"},
      {"a value without text", HostValue("x"), D(L({})), "bool false"},
      {"a null argument", HostValue("x"), D(HostValue()), "shared false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(callWith(dictContainsDict, "contains", D(c.dict), c.arg)), c.want);
  }
}

}  // namespace
}  // namespace kyt::llx
