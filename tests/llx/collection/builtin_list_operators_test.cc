// Operators with a list on either side: the key the compile callbacks pick, list equality
// (generic and typed), the one-element rule against scalars, null and empty, + and -.
#include "llx/collection/builtin_list_operators.h"

#include <gtest/gtest.h>

#include "llx/table/rows.h"
#include "llx/testing/operators.h"

namespace kyt::llx {
namespace {

using namespace types;
using testing::ApplyTyped;
using testing::Describe;
using testing::TypedOperatorKey;
namespace val = testing::val;

// Only the key lookup runs here, no operator does. Typed equality needs element types that agree:
// []int == []int gets its own key, while []int == []float and lists of lists fall back to the bare
// "==", the generic comparison whose results ListEquality checks.
TEST(ListOperators, KeySelection) {
  struct Case {
    const char* what;
    Type left;
    const char* op;
    Type right;
    std::string want;  // the key, or the callback's error
  };
  // Typed keys are expected through the key builders, so these rows do not depend on how such a
  // key is spelled; a generic key is written out as the bare operator. For && and || the right
  // side is reduced to a class: []string gives kArrayLike, so its element type is not part of the
  // key.
  const Case picked[] = {
      {"typed lists", Array(Int), "==", Array(Int), ElementOpKey(kInt, "==", Array(Int))},
      {"lists of other element types", Array(Int), "==", Array(Float), "=="},
      {"lists of patterns", Array(Regex), "!=", Array(Regex),
       ElementOpKey(kRegex, "!=", Array(Regex))},
      {"a list against a scalar it meets", Array(Int), "==", Float,
       ElementOpKey(kInt, "==", Float)},
      {"a list of lists against a list", Array(Array(Int)), "==", Array(Array(Int)), "=="},
      {"a list against null", Array(Int), "!=", Nil, OpKey("!=", Nil)},
      {"concatenation has no typed keys", Array(Int), "+", Array(Int), "+"},
      {"removal of null", Array(Int), "-", Nil, OpKey("-", Nil)},
      {"&& with any list", Array(Int), "&&", Array(String), ListLogicalKey("&&", kArrayLike)},
      {"|| with a map", Array(Time), "||", Map(String, Int), ListLogicalKey("||", kMapLike)},
      {"&& with a bool", Array(Int), "&&", Bool, ListLogicalKey("&&", kBool)},
  };
  // The operators fail with different messages: equality does not know how to compile the pair, &&
  // and || cannot find an operation. A scalar on the right needs a comparison with the element
  // type: []int meets float in the table above but not bool here, and []time does not even meet
  // time.
  const Case failed[] = {
      {"a scalar the list does not meet", Array(Int), "==", Bool,
       "don't know how to compile []int == bool"},
      {"a dict", Array(String), "==", Dict, "don't know how to compile []string == dict"},
      {"empty", Array(Int), "==", Empty, "don't know how to compile []int == empty"},
      {"a list of times against a time", Array(Time), "==", Time,
       "don't know how to compile []time == time"},
      {"|| with a time", Array(Int), "||", Time, "cannot find operation for []int || time"},
      {"&& with a dict", Array(Int), "&&", Dict, "cannot find operation for []int && dict"},
      {"&& with null", Array(Int), "&&", Nil, "cannot find operation for []int && null"},
  };
  // The key may be read only after a successful lookup, so ASSERT_TRUE ends the test before *key
  // is touched. A wrong key is just an EXPECT, and the remaining rows still run.
  for (const Case& c : picked) {
    SCOPED_TRACE(c.what);
    auto key = TypedOperatorKey(c.op, c.left, c.right);
    ASSERT_TRUE(key.has_value()) << key.error().Message();
    EXPECT_EQ(*key, c.want);
  }
  for (const Case& c : failed) {
    SCOPED_TRACE(c.what);
    auto key = TypedOperatorKey(c.op, c.left, c.right);
    // The error exists only when there is no key; a key that turns up after all is printed and
    // ends the test before error() is called.
    ASSERT_FALSE(key.has_value()) << *key;
    EXPECT_EQ(key.error().Message(), c.want);
  }
}

// Rows fill these fields by position, and left and right have the same type, so swapping them
// still compiles but tests the operator the other way round. Rows such as val::Int(5) == ints({5})
// use that on purpose.
struct Case {
  const char* what;
  RawDataPtr left;
  const char* op;
  RawDataPtr right;
  const char* want;
};

// The operand types choose the key, as in KeySelection, so a pair that has no typed key, such as a
// list against Empty, cannot be a row here.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " (" << c.op << ")");
    // The printed form tells apart a plain boolean ("bool true"), a shared record ("shared true"),
    // a value carrying an error ("bool error: ...") and a failed call ("fail: ...").
    EXPECT_EQ(Describe(ApplyTyped(c.op, c.left, c.right).out), c.want);
  }
}

// The element type is only a label for the record: these helpers take values of other forms too,
// so ints({"1"}) makes a []int that holds a text. The rows on mistyped and null elements depend on
// this.
RawDataPtr ints(std::vector<HostValue> v) { return val::List(Int, std::move(v)); }
RawDataPtr floats(std::vector<HostValue> v) { return val::List(Float, std::move(v)); }
RawDataPtr strs(std::vector<HostValue> v) { return val::List(String, std::move(v)); }
RawDataPtr bools(std::vector<HostValue> v) { return val::List(Bool, std::move(v)); }
RawDataPtr patterns(std::vector<HostValue> v) { return val::List(Regex, std::move(v)); }

TEST(ListOperators, ListEquality) {
  // Put into both lists of one row, so that both sides hold the same time record and compare
  // equal. Two separate val::Time calls for the same day compare unequal.
  HostValue instant = val::Time(2024, 1, 1)->Value;
  // Typed comparison accepts an element only in the declared form, so a []int holding "1" or null
  // differs even from a list built the same way. Generic comparison does not convert either: [1]
  // against [1.0] is false here, although the one-element rule below finds ints({1}) equal to the
  // scalar 1.0.
  check({
      {"same elements", ints({1, 2}), "==", ints({1, 2}), "bool true"},
      {"other order", ints({1, 2}), "==", ints({2, 1}), "bool false"},
      {"other length", ints({1, 2}), "!=", ints({1}), "bool true"},
      {"typed floats by IEEE", floats({std::nan("")}), "==", floats({std::nan("")}), "bool false"},
      {"texts", strs({"a", "b"}), "==", strs({"a", "b"}), "bool true"},
      {"bools", bools({true}), "!=", bools({false}), "bool true"},
      {"patterns by their text", patterns({"a+"}), "==", patterns({"a+"}), "bool true"},
      {"empty lists of other types (generic)", ints({}), "==", strs({}), "bool true"},
      {"an int and a text (generic)", ints({1}), "==", strs({"1"}), "bool false"},
      {"an int and a float of one number (generic)", ints({1}), "==", floats({1.0}), "bool false"},
      {"times made apart", val::List(Time, {val::Time(2024, 1, 1)->Value}),
       "==", val::List(Time, {val::Time(2024, 1, 1)->Value}), "bool false"},
      {"the same time record", val::List(Time, {instant}), "==", val::List(Time, {instant}),
       "bool true"},
      {"lists of lists, deeply", val::List(Array(Int), {List{1, 2}}),
       "==", val::List(Array(Int), {List{1, 2}}), "bool true"},
      {"lists of lists differing inside", val::List(Array(Int), {List{1, 2}}),
       "!=", val::List(Array(Int), {List{1, 3}}), "bool true"},
      {"null and null", val::Null(Array(Int)), "==", val::Null(Array(Int)), "bool true"},
      {"null and a list", val::Null(Array(Int)), "==", ints({1}), "bool false"},
      {"a list and null", ints({1}), "==", val::Null(Array(Int)), "bool false"},
      {"null and a list (!=)", val::Null(Array(Int)), "!=", ints({1}), "bool true"},
      {"an absent list equals an empty one", val::AbsentList(Int), "==", ints({}), "bool true"},
      {"a mistyped element", ints({"1"}), "==", ints({"1"}), "bool false"},
      {"a null element", ints({HostValue()}), "!=", ints({HostValue()}), "bool true"},
  });
}

// A list equals a scalar when it has exactly one element and that element matches, so {5, 5} == 5
// is false. The != rows give the negated answer: {5, 6} != 5 is true and {5} != 5 is false.
TEST(ListOperators, OneElementAgainstAScalar) {
  // Numbers compare by value across int and float, but a text is compared with the scalar's own
  // text: 7 prints as "7", so "07" fails, and 2.0 prints as "2", so "2.0" fails. A pattern is
  // searched for anywhere in the element's text, hence "34" matches 12345, unless the element is a
  // pattern itself; then the two pattern texts must be equal.
  check({
      {"one equal element", ints({5}), "==", val::Int(5), "bool true"},
      {"two equal elements", ints({5, 5}), "==", val::Int(5), "bool false"},
      {"no element", ints({}), "==", val::Int(5), "bool false"},
      {"one equal element (!=)", ints({5}), "!=", val::Int(5), "bool false"},
      {"two elements (!=)", ints({5, 6}), "!=", val::Int(5), "bool true"},
      {"the scalar on the left", val::Int(5), "==", ints({5}), "bool true"},
      {"int against float", ints({1}), "==", val::Float(1.0), "bool true"},
      {"int against float (!=)", ints({1}), "!=", val::Float(1.0), "bool false"},
      {"float against int", floats({1.0}), "!=", val::Int(1), "bool false"},
      {"float on the left", val::Float(1.0), "==", ints({1}), "bool true"},
      {"the text true", strs({"true"}), "==", val::Bool(true), "bool true"},
      {"the text True", strs({"True"}), "==", val::Bool(true), "bool false"},
      {"a bool against its text", bools({false}), "==", val::Str("false"), "bool true"},
      {"the int text", strs({"7"}), "==", val::Int(7), "bool true"},
      {"a leading zero", strs({"07"}), "==", val::Int(7), "bool false"},
      {"a negative int text", strs({"-7"}), "==", val::Int(-7), "bool true"},
      {"the float text", strs({"2"}), "==", val::Float(2.0), "bool true"},
      {"not the float text", strs({"2.0"}), "==", val::Float(2.0), "bool false"},
      {"a pattern matches the text", strs({"abc"}), "==", val::Regex("b"), "bool true"},
      {"a pattern matches the int text", ints({12345}), "==", val::Regex("34"), "bool true"},
      {"the pattern on the left", val::Regex("^b"), "==", strs({"abc"}), "bool false"},
      {"a pattern element compares texts", patterns({"a+"}), "==", val::Regex("a+"), "bool true"},
      {"a pattern element is not matched", patterns({"a+"}), "==", val::Regex("a"), "bool false"},
      {"a pattern that does not compile", strs({"a"}), "==", val::Regex("("),
       "bool error: Failed to compile regular expression: ("},
      {"a null list", val::Null(Array(Int)), "==", val::Int(5), "bool false"},
      {"a null scalar", ints({5}), "==", val::Null(Int), "bool false"},
      {"a mistyped element", ints({"5"}), "==", val::Int(5), "bool false"},
      {"a bool against a list of bools", val::Bool(true), "!=", bools({true}), "bool false"},
      {"a text against a list of texts", val::Str("a"), "==", strs({"a"}), "bool true"},
  });
}

// The null and empty tests read no argument and answer the shared records where they can.
TEST(ListOperators, NullAndEmpty) {
  // An absent list counts as null here, although ListEquality finds it equal to an empty list; a
  // present list with no elements is not null.
  check({
      {"a null list against null", val::Null(Array(Int)), "==", val::Null(), "shared true"},
      {"an absent list against null", val::AbsentList(Int), "==", val::Null(), "shared true"},
      {"an empty list against null", ints({}), "==", val::Null(), "shared false"},
      {"an empty list against null (!=)", ints({}), "!=", val::Null(), "shared true"},
      {"a null list against null (!=)", val::Null(Array(Int)), "!=", val::Null(), "shared false"},
  });
  // Empty has no typed key; its rows are reached by their own keys.
  testing::Check({
      {"an empty list is empty", ints({}), "==", val::Empty(), "bool true"},
      {"a list with an element", ints({1}), "==", val::Empty(), "bool false"},
      {"a null list is empty", val::Null(Array(Int)), "==", val::Empty(), "shared true"},
      {"an absent list is empty", val::AbsentList(Int), "==", val::Empty(), "shared true"},
      {"a null list is not non-empty", val::Null(Array(Int)), "!=", val::Empty(), "shared false"},
      {"a list with an element (!=)", ints({1}), "!=", val::Empty(), "bool true"},
  });
}

TEST(ListOperators, ConcatenationAndRemoval) {
  // The result keeps the bound list's type even when elements of another type are added. A null
  // argument gives null in the argument's type, so []int + null []string is a null []string, while
  // a null bound list fails. Removal drops every copy of a listed value: {1, 2, 2, 3} - {2} leaves
  // {1, 3}.
  check({
      {"two lists", ints({1, 2}), "+", ints({3}), "[]int [1, 2, 3]"},
      {"onto an empty list", ints({}), "+", ints({1}), "[]int [1]"},
      {"another element type keeps the bound type", ints({1}), "+", strs({"a"}),
       "[]int [1, \"a\"]"},
      {"a null argument", ints({1}), "+", val::Null(Array(String)), "[]string null"},
      {"onto a null list", val::Null(Array(Int)), "+", ints({1}),
       "fail: cannot add arrays to null"},
      {"each copy of a removed value", ints({1, 2, 2, 3}), "-", ints({2}), "[]int [1, 3]"},
      {"everything", ints({1, 2}), "-", ints({1, 2}), "[]int []"},
      {"nothing found", ints({1, 2}), "-", ints({5}), "[]int [1, 2]"},
      {"from a null list", val::Null(Array(Int)), "-", ints({1}),
       "fail: cannot add arrays to null"},
      {"a null argument", ints({1}), "-", val::Null(Array(Int)), "[]int null"},
      {"lists of lists, deeply", val::List(Array(Int), {List{1}, List{2}}), "-",
       val::List(Array(Int), {List{1}}), "[][]int [[2]]"},
  });
  // Kept in a variable because the loop compares record identity, not contents.
  RawDataPtr bound = ints({1, 2});
  for (const char* op : {"+", "-"}) {
    SCOPED_TRACE(op);
    Outcome o = ApplyTyped(op, bound, ints({})).out;
    EXPECT_EQ(o.value, bound) << "an empty argument answers the bound record itself";
    // With {5}, removal finds nothing and the contents stay [1, 2], yet the answer must still be a
    // record of its own; only an empty argument may hand back the bound one.
    EXPECT_NE(ApplyTyped(op, bound, ints({5})).out.value, bound);
  }
}

}  // namespace
}  // namespace kyt::llx
