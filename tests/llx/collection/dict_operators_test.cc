// Operators with a dict on either side: each rule is picked by what the dict holds at the call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llx/dict_kind.h"
#include "llx/table/builtin_table.h"
#include "llx/table/rows.h"
#include "llx/testing/operators.h"

namespace kyt::llx {
namespace {

using namespace testing::val;
using testing::Apply;
using testing::ApplyTyped;
using testing::Check;
using testing::Describe;
using types::HostValue;
using types::List;
using types::RawDataPtr;

// Operands are built as dict data so that the operator table sees only the type dict on that side;
// what the dict holds is left for the handler to find out.
RawDataPtr D(HostValue v) { return types::DictData(std::move(v)); }
RawDataPtr NullDict() { return types::DictData(HostValue()); }
// The 32-bit integer form a dict may hold.
RawDataPtr D32(int32_t n) { return types::DictData(HostValue(types::ChunkRef{n})); }
// The element type passed here becomes part of the list's type. That is what lets ApplyTyped reach
// the entry for lists of strings, patterns and so on, and not the general entry for arrays.
RawDataPtr Strings(List l) { return types::ArrayData(std::move(l), types::String); }
RawDataPtr Patterns(List l) { return types::ArrayData(std::move(l), types::Regex); }
RawDataPtr Bools(List l) { return types::ArrayData(std::move(l), types::Bool); }
RawDataPtr Ints(List l) { return types::ArrayData(std::move(l), types::Int); }
RawDataPtr Floats(List l) { return types::ArrayData(std::move(l), types::Float); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The integer limits are used to check that dict arithmetic wraps where the mathematical result
// does not fit in 64 bits.
const int64_t kMax = std::numeric_limits<int64_t>::max();
const int64_t kMin = std::numeric_limits<int64_t>::min();

// The kind tells which rule an operator takes, and the truth value is what && and || use. Both are
// checked on the same values because they need not go together: a dict of kind kOther is not
// truthy even when it holds 7.
TEST(DictKind, EveryHostFormHasOneKind) {
  struct Case {
    const char* what;
    HostValue v;
    DictKind kind;
    bool truthy;
  };
  // Truth follows comparison with zero for numbers, so -0.0 is false and NaN, which equals
  // nothing, is true. For texts, lists and maps it follows size: a list with one null is true. An
  // absent list or map keeps its kind and counts as empty.
  const Case cases[] = {
      {"null", HostValue(), DictKind::kNull, false},
      {"false", HostValue(false), DictKind::kBool, false},
      {"true", HostValue(true), DictKind::kBool, true},
      {"0", HostValue(int64_t{0}), DictKind::kInt, false},
      {"-3", HostValue(int64_t{-3}), DictKind::kInt, true},
      {"-0.0", HostValue(-0.0), DictKind::kFloat, false},
      {"NaN", HostValue(kNaN), DictKind::kFloat, true},
      {"empty text", HostValue(""), DictKind::kText, false},
      {"text", HostValue("a"), DictKind::kText, true},
      {"empty list", HostValue(List{}), DictKind::kList, false},
      {"absent list", HostValue(types::ListPtr()), DictKind::kList, false},
      {"list", HostValue(List{HostValue()}), DictKind::kList, true},
      {"absent map", HostValue(types::StringMapPtr()), DictKind::kMap, false},
      {"map", HostValue(types::StringMap{{"k", HostValue()}}), DictKind::kMap, true},
      {"32-bit integer", HostValue(types::ChunkRef{7}), DictKind::kOther, false},
      {"list position", HostValue(types::Position{3}), DictKind::kOther, false},
      {"bytes", HostValue(types::Bytes{"x"}), DictKind::kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dictKindOf(c.v), c.kind);
    EXPECT_EQ(truthyDict(c.v), c.truthy);
  }
  // Widening keeps the sign of the 32-bit form. A list position is refused although it also wraps
  // an integer, and so is a float with a whole value, so callers have to handle an empty result.
  EXPECT_EQ(dictWideInt(HostValue(types::ChunkRef{-7})), -7);
  EXPECT_EQ(dictWideInt(HostValue(types::Position{7})), std::nullopt);
  EXPECT_EQ(dictWideInt(HostValue(7.0)), std::nullopt);
}

// The dict's own kind picks the rule and the other operand is brought to it. Numbers compare by
// value with each other, but by their text with a string, so 5 equals "5" and neither "05" nor
// "5.0". A bool equals only a bool or the exact text "true" or "false"; it is not equal to 1.
TEST(DictEquality, ScalarsByWhatTheDictHolds) {
  // A float is written in its shortest form before it meets a text, so 5.0 becomes "5" and differs
  // from "5.0", while 2.0 equals "2". Patterns search that same text: 123 contains 12, and 2.5
  // ends in ".5". The 32-bit form equals an int of the same value but no float, text or pattern.
  Check({
      {"5 == 5", D(int64_t{5}), "==", Int(5), "bool true"},
      {"5 == 5.0", D(int64_t{5}), "==", Float(5.0), "bool true"},
      {"5 == \"5\"", D(int64_t{5}), "==", Str("5"), "bool true"},
      {"5 == \"05\"", D(int64_t{5}), "==", Str("05"), "bool false"},
      {"5 == \"5.0\"", D(int64_t{5}), "==", Str("5.0"), "bool false"},
      {"5 == true", D(int64_t{5}), "==", Bool(true), "bool false"},
      {"5 == /^a/", D(int64_t{5}), "==", Regex("^a"), "bool false"},
      {"5 != 6", D(int64_t{5}), "!=", Int(6), "bool true"},
      {"\"5\" == 5", D("5"), "==", Int(5), "bool true"},
      {"\"5.0\" == 5.0: the float text is 5", D("5.0"), "==", Float(5.0), "bool false"},
      {"1.5 == \"1.5\"", D(1.5), "==", Str("1.5"), "bool true"},
      {"2.0 == \"2\"", D(2.0), "==", Str("2"), "bool true"},
      {"true == true", D(true), "==", Bool(true), "bool true"},
      {"true == \"true\"", D(true), "==", Str("true"), "bool true"},
      {"true == \"True\"", D(true), "==", Str("True"), "bool false"},
      {"\"false\" == false", D("false"), "==", Bool(false), "bool true"},
      {"1 == true", D(int64_t{1}), "==", Bool(true), "bool false"},
      {"true == /true/", D(true), "==", Regex("true"), "bool false"},
      {"\"abc\" == /b/", D("abc"), "==", Regex("b"), "bool true"},
      {"123 == /12/", D(int64_t{123}), "==", Regex("12"), "bool true"},
      {"2.5 == /\\.5$/", D(2.5), "==", Regex("\\.5$"), "bool true"},
      {"a list == a text", D(List{HostValue("a")}), "==", Str("a"), "bool false"},
      {"a map != 1", D(types::StringMap{}), "!=", Int(1), "bool true"},
      {"32-bit 5 == 5", D32(5), "==", Int(5), "bool true"},
      {"32-bit 5 == 5.0", D32(5), "==", Float(5.0), "bool false"},
      {"32-bit 5 == \"5\"", D32(5), "==", Str("5"), "bool false"},
      {"32-bit 5 == /5/", D32(5), "==", Regex("5"), "bool false"},
      {"a list position == 3", D(types::Position{3}), "==", Int(3), "bool false"},
  });
}

// With the dict on the right a different table entry is used, so these pairs repeat rules from the
// other order. They include the 32-bit form, which equals Int(5) but not Float(5.0) here as well.
TEST(DictEquality, TheMirroredRulesAgree) {
  Check({
      {"true == \"true\"", Bool(true), "==", D("true"), "bool true"},
      {"false != false", Bool(false), "!=", D(false), "bool false"},
      {"5 == 32-bit 5", Int(5), "==", D32(5), "bool true"},
      {"5 == \"5\"", Int(5), "==", D("5"), "bool true"},
      {"5 != 5.0", Int(5), "!=", D(5.0), "bool false"},
      {"5.0 == 5", Float(5.0), "==", D(int64_t{5}), "bool true"},
      {"5.0 == 32-bit 5", Float(5.0), "==", D32(5), "bool false"},
      {"\"1.5\" == 1.5", Str("1.5"), "==", D(1.5), "bool true"},
      {"\"x\" != [\"x\"]", Str("x"), "!=", D(List{HostValue("x")}), "bool true"},
      {"/b/ == \"abc\"", Regex("b"), "==", D("abc"), "bool true"},
      {"/b/ != 12", Regex("b"), "!=", D(int64_t{12}), "bool true"},
  });
}

// Every scalar against every dict, in both orders, for both operators.
TEST(DictEquality, BothOrdersAgreeOnEveryPair) {
  // Fifteen dicts meet fifteen scalars under two operators, which makes 450 comparisons of one
  // order with the other. The test proves agreement only; which answer is right is fixed by the
  // tables above.
  const RawDataPtr dicts[] = {NullDict(),
                              D(true),
                              D(false),
                              D(int64_t{5}),
                              D32(5),
                              D(5.0),
                              D(1.5),
                              D(kNaN),
                              D("5"),
                              D("true"),
                              D("abc"),
                              D(""),
                              D(List{}),
                              D(List{HostValue(5)}),
                              D(types::StringMap{})};
  // The edge values are here on purpose: NaN equals nothing, the empty text has no characters to
  // match, and the empty pattern matches any text, so a rule written differently for one order is
  // likely to show up.
  const RawDataPtr scalars[] = {Null(),     Bool(true), Bool(false), Int(5),     Int(0),
                                Float(5.0), Float(1.5), Float(kNaN), Str("5"),   Str("true"),
                                Str("abc"), Str(""),    Regex("5"),  Regex("b"), Regex("")};
  for (const RawDataPtr& d : dicts) {
    for (const RawDataPtr& x : scalars) {
      for (const char* op : {"==", "!="}) {
        SCOPED_TRACE(::testing::Message() << d->String() << " " << op << " " << x->String());
        EXPECT_EQ(Describe(Apply(op, d, x).out), Describe(Apply(op, x, d).out));
      }
    }
  }
}

// Null equals null whatever type the other side has, be it a null int, a null string or another
// dict. Null against a present value is unequal, and 0 is a present value.
TEST(DictEquality, NullOperands) {
  Check({
      {"null dict == null", NullDict(), "==", Null(), "bool true"},
      {"null dict != null", NullDict(), "!=", Null(), "bool false"},
      {"0 == null", D(int64_t{0}), "==", Null(), "bool false"},
      {"0 != null", D(int64_t{0}), "!=", Null(), "bool true"},
      {"null dict == 5", NullDict(), "==", Int(5), "bool false"},
      {"null dict == a null int", NullDict(), "==", Null(types::Int), "bool true"},
      {"null dict == null dict", NullDict(), "==", NullDict(), "bool true"},
      {"5 == null dict", Int(5), "==", NullDict(), "bool false"},
      {"a null string == null dict", Null(types::String), "==", NullDict(), "bool true"},
  });
}

// With two dicts the left one picks the rule, so swapping them can change the answer: an int on
// the left accepts the 32-bit 5 on the right, but the 32-bit form on the left has no rule and is
// unequal to 5. Lists and maps have none either, so even equal contents compare as unequal.
TEST(DictEquality, TwoDictsByTheLeftKind) {
  Check({
      {"5 == \"5\"", D(int64_t{5}), "==", D("5"), "bool true"},
      {"\"5\" == 5", D("5"), "==", D(int64_t{5}), "bool true"},
      {"5.0 == 5", D(5.0), "==", D(int64_t{5}), "bool true"},
      {"true == \"true\"", D(true), "==", D("true"), "bool true"},
      {"true == 1", D(true), "==", D(int64_t{1}), "bool false"},
      {"equal lists are unequal", D(List{HostValue(1)}), "==", D(List{HostValue(1)}), "bool false"},
      {"equal maps are unequal", D(types::StringMap{}), "!=", D(types::StringMap{}), "bool true"},
      {"5 == 32-bit 5 on the right", D(int64_t{5}), "==", D32(5), "bool true"},
      {"32-bit 5 on the left == 5", D32(5), "==", D(int64_t{5}), "bool false"},
  });
}

TEST(DictEquality, Lists) {
  // The cases name only whether the sides are equal; the loop derives the answers of both
  // operators from that.
  struct Case {
    const char* what;
    RawDataPtr left;
    RawDataPtr right;
    bool equal;
  };
  const List aAndOne{HostValue("a"), HostValue(1)};
  // A list needs the same length and a match at each position, where [1] may match ["1"] through
  // its text. A dict holding one text is treated as a list of one, so "a" equals ["a"] but not
  // ["a", "a"]. That does not extend to a number or a bool: 5 is unequal to ["5"], and true to
  // [true]. Int lists accept the text "5" but not the list [5].
  const Case cases[] = {
      {"[\"a\", 1] == [\"a\", \"1\"]", D(aAndOne), Strings({HostValue("a"), HostValue("1")}), true},
      {"[\"a\", 1] == [\"a\", \"2\"]", D(aAndOne), Strings({HostValue("a"), HostValue("2")}),
       false},
      {"different lengths", D(aAndOne), Strings({HostValue("a")}), false},
      {"\"a\" == [\"a\"]", D("a"), Strings({HostValue("a")}), true},
      {"\"a\" == [\"a\", \"a\"]", D("a"), Strings({HostValue("a"), HostValue("a")}), false},
      {"[] == []", D(List{}), Strings({}), true},
      {"a null dict", NullDict(), Strings({}), false},
      {"a null list of strings", D(List{}), Null(types::Array(types::String)), false},
      {"5 == [\"5\"]", D(int64_t{5}), Strings({HostValue("5")}), false},
      {"\"abc\" == [/b/]", D("abc"), Patterns({HostValue("b")}), true},
      {"\"abc\" == [/x/]", D("abc"), Patterns({HostValue("x")}), false},
      {"[\"abc\", 12] == [/b/, /1/]", D(aAndOne), Patterns({HostValue("a"), HostValue("1")}), true},
      {"\"5\" == [5]", D("5"), Ints({HostValue(5)}), true},
      {"5 == [5]", D(int64_t{5}), Ints({HostValue(5)}), false},
      {"[5] == [5]", D(List{HostValue(5)}), Ints({HostValue(5)}), false},
      {"\"2\" == [2.0]", D("2"), Floats({HostValue(2.0)}), true},
      {"\"2.0\" == [2.0]", D("2.0"), Floats({HostValue(2.0)}), false},
      // Element by element, each by the bool rule.
      {"[true, \"false\"] == [true, false]", D(List{HostValue(true), HostValue("false")}),
       Bools({HostValue(true), HostValue(false)}), true},
      {"[true] == [false]", D(List{HostValue(true)}), Bools({HostValue(false)}), false},
      {"[1] == [true]", D(List{HostValue(1)}), Bools({HostValue(true)}), false},
      {"\"true\" == [true]", D("true"), Bools({HostValue(true)}), true},
      {"true == [true]", D(true), Bools({HostValue(true)}), false},
      {"[] == [] of bools", D(List{}), Bools({}), true},
      {"an element of another form", D(List{HostValue("1")}), Strings({HostValue(1)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both operators go through the typed entries and must give opposite answers, which would
    // catch a special case added to one of them only.
    auto eq = ApplyTyped("==", c.left, c.right);
    auto ne = ApplyTyped("!=", c.left, c.right);
    EXPECT_EQ(Describe(eq.out), c.equal ? "bool true" : "bool false");
    EXPECT_EQ(Describe(ne.out), c.equal ? "bool false" : "bool true");
  }
  // The entry keyed by the array byte alone: unequal to every present list, with the null rules.
  Check({
      {"[1] == [1]", D(List{HostValue(1)}), "==", IntList(1), "bool false"},
      {"[1] != [1]", D(List{HostValue(1)}), "!=", IntList(1), "bool true"},
      {"\"1\" == [1]", D("1"), "==", IntList(1), "bool false"},
      {"null dict == null list", NullDict(), "==", Null(types::Array(types::Int)), "bool true"},
      {"[] == null list", D(List{}), "==", Null(types::Array(types::Int)), "bool false"},
  });
  // The typed entries have no null rules of their own.
  EXPECT_EQ(Describe(ApplyTyped("!=", NullDict(), Null(types::Array(types::String))).out),
            "bool true");
}

// A broken pattern gives neither true nor false. The call itself succeeds and the returned value
// carries the error, for != as well, so the negation must not turn an error into a plain true.
TEST(DictEquality, APatternThatDoesNotCompileTravelsInTheAnswer) {
  for (const char* op : {"==", "!="}) {
    SCOPED_TRACE(op);
    auto a = Apply(op, D("a"), Regex("("));
    // The checks below read through this pointer, so the test has to stop here if there is no
    // value.
    ASSERT_TRUE(a.out.value);
    EXPECT_FALSE(a.out.error);
    EXPECT_TRUE(a.out.value->Error);
    auto listed = ApplyTyped(op, D("a"), Patterns({HostValue("(")}));
    ASSERT_TRUE(listed.out.value);
    EXPECT_TRUE(listed.out.value->Error);
  }
}

// Being empty is not the same as being false: 0 and false are not empty although they are not
// truthy. Texts, lists and maps are measured and give a new bool. Null counts as empty, and null
// and the scalars are answered with the shared constants.
TEST(DictEquality, Empty) {
  Check({
      {"a null dict == empty", NullDict(), "==", Empty(), "shared true"},
      {"a null dict != empty", NullDict(), "!=", Empty(), "shared false"},
      {"the empty text == empty", D(""), "==", Empty(), "bool true"},
      {"a text == empty", D("a"), "==", Empty(), "bool false"},
      {"an empty list == empty", D(List{}), "==", Empty(), "bool true"},
      {"a list != empty", D(List{HostValue(1)}), "!=", Empty(), "bool true"},
      {"an empty map == empty", D(types::StringMap{}), "==", Empty(), "bool true"},
      {"0 == empty", D(int64_t{0}), "==", Empty(), "shared false"},
      {"false != empty", D(false), "!=", Empty(), "shared true"},
  });
}

// A text compared with a number is parsed as that number's type: "1.5" works against 2.0 but is an
// error against the int 2. Two texts compare byte by byte, so "7" is greater than "10" because '7'
// follows '1'. Parse errors and kinds without an order are carried in the bool value and do not
// fail the call.
TEST(DictOrdering, AgainstNumbersAndTexts) {
  // Integer parsing takes a sign and leading zeros, so "+007" is 7, but no leading blank. Float
  // parsing takes hexadecimal form: 0x1p1 is 1 times 2 to the power 1, so 2.5 is greater. NaN
  // makes each comparison here false, >= included, so >= cannot be computed as the negation of <.
  Check({
      {"10 < 9", D(int64_t{10}), "<", Int(9), "bool false"},
      {"\"10\" < 9: the text is parsed", D("10"), "<", Int(9), "bool false"},
      {"\"10\" < 9.5", D("10"), "<", Float(9.5), "bool false"},
      {"\"1.5\" < 2: an int parses the text as an int", D("1.5"), "<", Int(2),
       "bool error: cannot parse 1.5 as number"},
      {"\"1.5\" < 2.0", D("1.5"), "<", Float(2.0), "bool true"},
      {"\"+007\" <= 7", D("+007"), "<=", Int(7), "bool true"},
      {"\" 7\" < 8", D(" 7"), "<", Int(8), "bool error: cannot parse  7 as number"},
      {"3 < \"4\"", D(int64_t{3}), "<", Str("4"), "bool true"},
      {"3.0 <= \"3\"", D(3.0), "<=", Str("3"), "bool true"},
      {"3 < \"x\"", D(int64_t{3}), "<", Str("x"), "bool error: cannot parse x as number"},
      {"2.5 > \"0x1p1\"", D(2.5), ">", Str("0x1p1"), "bool true"},
      {"\"7\" > \"10\": bytewise", D("7"), ">", Str("10"), "bool true"},
      {"\"B\" < \"a\"", D("B"), "<", Str("a"), "bool true"},
      {"\"ab\" < \"abc\"", D("ab"), "<", Str("abc"), "bool true"},
      {"5 > 4.5", D(int64_t{5}), ">", Float(4.5), "bool true"},
      {"4.5 >= 5", D(4.5), ">=", Int(5), "bool false"},
      {"true < 1", D(true), "<", Int(1), "bool error: type conflict for '<'"},
      {"a list >= 1.0", D(List{}), ">=", Float(1.0), "bool error: type conflict for '>='"},
      {"32-bit 1 <= 1", D32(1), "<=", Int(1), "bool error: type conflict for '<='"},
      {"a map > \"a\"", D(types::StringMap{}), ">", Str("a"), "bool error: type conflict for '>'"},
      {"NaN < 1", D(kNaN), "<", Int(1), "bool false"},
      {"NaN >= 1.0", D(kNaN), ">=", Float(1.0), "bool false"},
      {"NaN > \"1\"", D(kNaN), ">", Str("1"), "bool false"},
      {"5 < null", D(int64_t{5}), "<", Null(types::Int), "bool false"},
  });
}

// With the dict on the right the operands must not be swapped without also turning the operator
// round: 3 > 2 would otherwise become 2 > 3. Equal values separate > from >=. "10" < 9 is false
// because the text is parsed; byte by byte it would be true.
TEST(DictOrdering, TheOperandsKeepTheirOrder) {
  Check({
      {"3 > 2", Int(3), ">", D(int64_t{2}), "bool true"},
      {"3 > 3", Int(3), ">", D(int64_t{3}), "bool false"},
      {"3 >= 3", Int(3), ">=", D(int64_t{3}), "bool true"},
      {"2 > \"1\"", Int(2), ">", D("1"), "bool true"},
      {"2 < \"x\"", Int(2), "<", D("x"), "bool error: cannot parse x as number"},
      {"1.5 < 2", Float(1.5), "<", D(int64_t{2}), "bool true"},
      {"1.5 <= \"1.5\"", Float(1.5), "<=", D("1.5"), "bool true"},
      {"1.5 > true", Float(1.5), ">", D(true), "bool error: type conflict for '>'"},
      {"\"a\" < \"b\"", Str("a"), "<", D("b"), "bool true"},
      {"\"10\" < 9", Str("10"), "<", D(int64_t{9}), "bool false"},
      {"\"2\" >= 2.0", Str("2"), ">=", D(2.0), "bool true"},
  });
}

// The kind on the right chooses the rule, and a text on either side is then parsed as the type of
// the number opposite: "2" becomes an int beside 1 and a float beside 3.5. A bool on either side
// is a type conflict.
TEST(DictOrdering, TwoDictsByTheRightKind) {
  Check({
      {"5 > 3", D(int64_t{5}), ">", D(int64_t{3}), "bool true"},
      {"5 >= 3", D(int64_t{5}), ">=", D(int64_t{3}), "bool true"},
      {"\"a\" >= \"a\"", D("a"), ">=", D("a"), "bool true"},
      {"\"a\" > \"a\"", D("a"), ">", D("a"), "bool false"},
      {"2 > \"1\"", D(int64_t{2}), ">", D("1"), "bool true"},
      {"1 < \"2\": the right text parses as an int", D(int64_t{1}), "<", D("2"), "bool true"},
      {"\"2\" < 3.5: the left text parses as a float", D("2"), "<", D(3.5), "bool true"},
      {"1 > true", D(int64_t{1}), ">", D(true), "bool error: type conflict for '>'"},
      {"true > 1", D(true), ">", D(int64_t{1}), "bool error: type conflict for '>'"},
  });
}

TEST(DictOrdering, ANullSideIsFalseAndANullDictLeavesTheRightUncomputed) {
  for (const char* op : {"<", "<=", ">", ">="}) {
    SCOPED_TRACE(op);
    // Passing only a type gives Apply a right side that has not been computed. The handler has to
    // answer from the null on the left, and resolvedRight shows that it never asked for the other
    // value. The list includes dict, so a null dict is not even <= another dict.
    for (uint8_t kind : {types::kInt, types::kFloat, types::kString, types::kDict}) {
      auto a = Apply(op, NullDict(), kind);
      EXPECT_EQ(Describe(a.out), "bool false");
      EXPECT_FALSE(a.resolvedRight);
    }
    // Here the left side is present, so the right one has to be read before its null can decide
    // the answer.
    EXPECT_EQ(Describe(Apply(op, Int(5), NullDict()).out), "bool false");
    EXPECT_EQ(Describe(Apply(op, D(int64_t{5}), NullDict()).out), "bool false");
  }
}

TEST(DictArithmetic, Numbers) {
  // The table stores plain character pointers, so this string needs a name and has to live until
  // Check returns.
  const std::string min = "int " + std::to_string(kMin);
  // Two ints give an int, and a float on either side gives a float. The quotient of the smallest
  // integer and -1 would be 2 to the power 63, which does not fit and is undefined in plain C++
  // division, so it needs its own handling and yields the minimum again. Division truncates toward
  // zero: -7 / 2 is -3, not -4. By zero, ints give an error and floats give infinity.
  Check({
      {"max + 1 wraps", D(kMax), "+", Int(1), min.c_str()},
      {"min / -1", D(kMin), "/", Int(-1), min.c_str()},
      {"-7 / 2 truncates", D(int64_t{-7}), "/", Int(2), "int -3"},
      {"7 / 2.0", D(int64_t{7}), "/", Float(2.0), "float 3.5"},
      {"1.0 / 0", Float(1.0), "/", D(int64_t{0}), "float +Inf"},
      {"10 - 4", Int(10), "-", D(int64_t{4}), "int 6"},
      {"4 - 10", D(int64_t{4}), "-", Int(10), "int -6"},
      {"2.5 * 2", D(2.5), "*", Int(2), "float 5"},
      {"3 * 1.5", Int(3), "*", D(1.5), "float 4.5"},
      {"0.5 + 0.25", Float(0.5), "+", D(0.25), "float 0.75"},
      {"7 / 0", D(int64_t{7}), "/", Int(0), "int error: division by zero"},
      {"7 / a dict holding 0", Int(7), "/", D(int64_t{0}), "int error: division by zero"},
      {"\"5\" + 1", D("5"), "+", Int(1), "null error: left side of `+` operation is not number"},
      {"1 - \"5\"", Int(1), "-", D("5"), "null error: right side of `-` operation is not number"},
      {"true * 2.0", D(true), "*", Float(2.0),
       "null error: left side of `*` operation is not number"},
      {"2.0 / a list", Float(2.0), "/", D(List{}),
       "null error: right side of `/` operation is not number"},
      {"32-bit 1 + 1", D32(1), "+", Int(1), "null error: left side of `+` operation is not number"},
      {"null dict + 1", NullDict(), "+", Int(1), "time null"},
      {"1.5 * null dict", Float(1.5), "*", NullDict(), "time null"},
      {"1 + null int", D(int64_t{1}), "+", Null(types::Int), "time null"},
  });
}

TEST(DictArithmetic, StringsAndTimes) {
  // The expected text is taken from the ordinary time rule, so the dict rows check that they give
  // the same answer as a plain int factor. The last line of the test ties that rule to a known
  // value, 90 * 2 = 180.
  const std::string doubled = Describe(Apply("*", Duration(90), Int(2)).out);
  // A factor may be an int or a float in a dict, on either side of the time. A text holding "2" is
  // not parsed here, unlike in the ordering rules. Adding a string works only when the dict holds
  // a text, and a null dict gives null whatever the other operand is.
  Check({
      {"\"ab\" + \"cd\"", D("ab"), "+", Str("cd"), "string \"abcd\""},
      {"1 + a string", D(int64_t{1}), "+", Str("x"),
       "null error: dict value does not support `+` operation with string"},
      {"null dict + a string", NullDict(), "+", Str("x"), "time null"},
      {"2 * a time", D(int64_t{2}), "*", Duration(90), doubled.c_str()},
      {"a time * 2", Duration(90), "*", D(int64_t{2}), doubled.c_str()},
      {"2.0 * a time", D(2.0), "*", Duration(90), doubled.c_str()},
      {"\"2\" * a time", D("2"), "*", Duration(90),
       "null error: left side of `*` operation is not compatible with `time`"},
      {"a time * \"2\"", Duration(90), "*", D("2"),
       "null error: right side of `*` operation is not compatible with `time`"},
      {"a time * null dict", Duration(90), "*", NullDict(), "time null"},
  });
  EXPECT_EQ(doubled, Describe(Outcome::Of(Duration(180)))) << "the time rule itself";
}

// These are the types the table declares, which can differ from what a call returns. An int with a
// dict on the right is declared float, yet 10 - 4 yields an int at run time. With the dict on the
// left the declared type is left unset, even for dict * time.
TEST(DictArithmetic, OnlyANumberWithADictOnTheRightFixesTheResultType) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  for (const char* op : {"+", "-", "*", "/"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ((*table.Lookup(types::Int, OpKey(op, types::Dict)))->Typ, types::Float);
    EXPECT_EQ((*table.Lookup(types::Float, OpKey(op, types::Dict)))->Typ, types::Float);
    EXPECT_EQ((*table.Lookup(types::Dict, OpKey(op, types::Int)))->Typ, types::Type());
    EXPECT_EQ((*table.Lookup(types::Dict, OpKey(op, types::Float)))->Typ, types::Type());
  }
  EXPECT_EQ((*table.Lookup(types::Time, OpKey("*", types::Dict)))->Typ, types::Time);
  EXPECT_EQ((*table.Lookup(types::Dict, OpKey("*", types::Time)))->Typ, types::Type());
  EXPECT_EQ((*table.Lookup(types::Dict, OpKey("+", types::String)))->Typ, types::Type());
}

// Both sides are reduced to their truth value, then combined. Null comes first and overrides that:
// one null side makes the answer false, even for true || null, while two null dicts give true
// under both operators. Code that treats null as merely false would break these rows.
TEST(DictLogical, TruthOfWhatTheDictHolds) {
  // A list is judged by its length, not its contents, so [0] is true. A pattern counts as true.
  // The 32-bit form counts as false even when it holds 1, in line with truthyDict.
  Check({
      {"0 && true", D(int64_t{0}), "&&", Bool(true), "bool false"},
      {"\"abc\" && true", D("abc"), "&&", Bool(true), "bool true"},
      {"\"\" || false", D(""), "||", Bool(false), "bool false"},
      {"[] || 1", D(List{}), "||", Int(1), "bool true"},
      {"{} && \"x\"", D(types::StringMap{}), "&&", Str("x"), "bool false"},
      {"NaN && 1", D(kNaN), "&&", Int(1), "bool true"},
      {"-0.0 || 0.0", D(-0.0), "||", Float(0.0), "bool false"},
      {"false || \"x\"", D(false), "||", Str("x"), "bool true"},
      {"[1] && []", D(List{HostValue(1)}), "&&", IntList(0), "bool false"},
      {"[1] || []", D(List{HostValue(1)}), "||", IntList(0), "bool true"},
      {"1 && \"x\"", D(int64_t{1}), "&&", D("x"), "bool true"},
      {"1 && /a/", D(int64_t{1}), "&&", Regex("a"), "bool true"},
      {"1 && {}", D(int64_t{1}), "&&", IntMap(0), "bool false"},
      {"32-bit 1 || false", D32(1), "||", Bool(false), "bool false"},
      {"true && a null dict", Bool(true), "&&", NullDict(), "bool false"},
      {"true || a null dict", Bool(true), "||", NullDict(), "bool false"},
      {"a null dict && true", NullDict(), "&&", Bool(true), "bool false"},
      {"null dict && null dict", NullDict(), "&&", NullDict(), "bool true"},
      {"null dict || null dict", NullDict(), "||", NullDict(), "bool true"},
      {"1.5 && \"\"", Float(1.5), "&&", D(""), "bool false"},
      {"\"\" || [0]", Str(""), "||", D(List{HostValue(0)}), "bool true"},
      {"/a/ && 0", Regex("a"), "&&", D(int64_t{0}), "bool false"},
      {"7 || 0", Int(7), "||", D(int64_t{0}), "bool true"},
      {"{k} && 1", IntMap(1), "&&", D(int64_t{1}), "bool true"},
  });
}

// A present time is true, even one that holds no instant, so only the dict can make && false here.
// A null on either side still gives false, also for || with a true operand opposite.
TEST(DictLogical, TimesAreEagerToo) {
  Check({
      {"time && 0", Duration(1), "&&", D(int64_t{0}), "bool false"},
      {"time && 5", Duration(1), "&&", D(int64_t{5}), "bool true"},
      {"time || 0", Duration(1), "||", D(int64_t{0}), "bool true"},
      {"time || null dict", Duration(1), "||", NullDict(), "bool false"},
      {"an absent instant is a time", AbsentTime(), "||", D(int64_t{0}), "bool true"},
      {"null time || 5", Null(types::Time), "||", D(int64_t{5}), "bool false"},
      {"0 || time", D(int64_t{0}), "||", Duration(1), "bool true"},
      {"0 && time", D(int64_t{0}), "&&", Duration(1), "bool false"},
  });
}

// No dict takes part here. A list or map is true when it has elements, and the null rule is the
// same: a null map makes the answer false although the other side is true under ||.
TEST(ListsAndMapsLogical, EachByItsOwnTruth) {
  Check({
      {"[1] && {k}", IntList(1), "&&", IntMap(1), "bool true"},
      {"[] && {k}", IntList(0), "&&", IntMap(1), "bool false"},
      {"[] || {}", IntList(0), "||", IntMap(0), "bool false"},
      {"{k} && [1]", IntMap(1), "&&", IntList(1), "bool true"},
      {"{k} && []", IntMap(1), "&&", IntList(0), "bool false"},
      {"{} || [1]", IntMap(0), "||", IntList(1), "bool true"},
      {"{} && [1]", IntMap(0), "&&", IntList(1), "bool false"},
      {"{} && {k}", IntMap(0), "&&", IntMap(1), "bool false"},
      {"{} || {k}", IntMap(0), "||", IntMap(1), "bool true"},
      {"null map || {k}", Null(types::Map(types::String, types::Int)), "||", IntMap(1),
       "bool false"},
      {"[1] && null map", IntList(1), "&&", Null(types::Map(types::String, types::Int)),
       "bool false"},
  });
}

TEST(DictLogical, TheRightSideIsAlwaysComputed) {
  struct Case {
    const char* what;
    RawDataPtr left;
    const char* op;
    // Only the type of the right operand is given, so it stays uncomputed during the call.
    uint8_t right;
  };
  // In each row the left side alone would settle an ordinary && or ||. It cannot do so here,
  // because a null on the right turns even a true || into false, so the right side has to be known
  // first.
  const Case cases[] = {
      {"0 && x", D(int64_t{0}), "&&", types::kBool},
      {"1 || x", D(int64_t{1}), "||", types::kInt},
      {"false && a dict", Bool(false), "&&", types::kDict},
      {"a time || a dict", Duration(1), "||", types::kDict},
      {"an empty list && a map", IntList(0), "&&", types::kMapLike},
      {"a map || a list", IntMap(1), "||", types::kArrayLike},
      {"1 || a list", D(int64_t{1}), "||", types::kArrayLike},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer "wait" means that the handler asked for the right operand and stopped until it is
    // there. With short-circuit evaluation the first row would give false and the second true.
    EXPECT_EQ(Describe(Apply(c.op, c.left, c.right).out), "wait");
  }
}

}  // namespace
}  // namespace kyt::llx
