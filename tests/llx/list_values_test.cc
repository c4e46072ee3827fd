// The pieces lists, dicts and maps share: element equality, the hashable equality keys and
// flattening, including values nested far deeper than a recursive walk could follow.
#include "llx/list_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "llx/testing/operators.h"
#include "llx/testing/run.h"
#include "types/json.h"

namespace kyt::llx {
namespace {

using testing::Describe;
using types::HostValue;
using types::List;
using types::StringMap;
namespace val = testing::val;

// Takes the address as raw bytes, not as dotted text: four bytes make version 4 and any other
// length version 6. A negative prefix means none was given.
HostValue ip(std::string address, int64_t prefix = -1) {
  types::RawIP r;
  r.Address = std::move(address);
  r.Version = r.Address.size() == 4 ? 4 : 6;
  r.HasPrefixLength = prefix >= 0;
  // An absent prefix is stored as 0, so only HasPrefixLength tells it from a real prefix of 0.
  r.PrefixLength = prefix < 0 ? 0 : prefix;
  return HostValue(std::make_shared<const types::RawIP>(r));
}

TEST(ListValues, PlainEqual) {
  // One record is used on both sides of a row below. Two calls for the same date make separate
  // records, which plain equality treats as different.
  HostValue sameTime = val::Time(2024, 1, 1)->Value;
  struct Case {
    const char* what;
    HostValue a, b;
    bool equal;
  };
  const Case cases[] = {
      {"ints", int64_t{3}, int64_t{3}, true},
      {"an int and a float of the same number", int64_t{3}, 3.0, false},
      {"texts", "a", "a", true},
      {"NaN", std::nan(""), std::nan(""), false},
      {"nulls", HostValue(), HostValue(), true},
      {"null and zero", HostValue(), int64_t{0}, false},
      {"lists, deeply", List{int64_t{1}, List{"x"}}, List{int64_t{1}, List{"x"}}, true},
      {"lists differing inside", List{int64_t{1}, List{"x"}}, List{int64_t{1}, List{"y"}}, false},
      {"lists of other lengths", List{int64_t{1}}, List{int64_t{1}, int64_t{1}}, false},
      {"an absent list and an empty one", HostValue(types::ListPtr()), List{}, true},
      {"maps, deeply", StringMap{{"a", List{true}}}, StringMap{{"a", List{true}}}, true},
      {"maps with other keys", StringMap{{"a", true}}, StringMap{{"b", true}}, false},
      {"maps with other values", StringMap{{"a", true}}, StringMap{{"a", false}}, false},
      {"IP addresses", ip(std::string("\x0a\x00\x00\x01", 4), 8),
       ip(std::string("\x0a\x00\x00\x01", 4), 8), true},
      {"IP addresses with other prefixes", ip(std::string("\x0a\x00\x00\x01", 4), 8),
       ip(std::string("\x0a\x00\x00\x01", 4), 16), false},
      {"the same time record", sameTime, sameTime, true},
      {"times made apart", val::Time(2024, 1, 1)->Value, val::Time(2024, 1, 1)->Value, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlainEqual(c.a, c.b), c.equal);
    // Each pair is also compared the other way round, since the answer must not depend on the
    // order.
    EXPECT_EQ(PlainEqual(c.b, c.a), c.equal);
  }
}

// The keys must agree with the value model's own equality for every type that has one.
TEST(ListValues, EqualityKeysAgreeWithTypeEquality) {
  struct Case {
    types::Type type;
    std::vector<HostValue> values;
  };
  // Rows repeat values so that equal pairs occur away from the diagonal. The texts with a zero
  // byte are given an explicit length of 3; without it both would end at "a" and look the same.
  const Case cases[] = {
      {types::Bool, {true, false, true}},
      {types::Int, {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(), int64_t{0}}},
      {types::Float, {0.0, -0.0, 1.5, std::nan(""), std::numeric_limits<double>::infinity(), 1.5}},
      {types::String, {"", "a", "a", std::string("a\0b", 3), std::string("a\0c", 3)}},
      {types::Regex, {"a+", "a+", "b"}},
      {types::Time,
       {val::Time(2024, 1, 1)->Value, val::Time(2024, 1, 1)->Value,
        val::Time(2024, 1, 1, 0, 0, 0, 1)->Value, val::AbsentTime()->Value}},
      {types::Score, {types::Bytes{"\x01"}, types::Bytes{"\x01"}, types::Bytes{"\x02"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.Label());
    const types::EqualityFunc* eq = types::typeEquality(c.type);
    ASSERT_NE(eq, nullptr);
    ASSERT_TRUE(HasTypedEquality(c.type));
    // Every ordered pair is tried, including a value with itself, which matters for NaN. The
    // expected answer comes from the type's own equality and not from a table.
    for (size_t i = 0; i < c.values.size(); ++i) {
      for (size_t j = 0; j < c.values.size(); ++j) {
        SCOPED_TRACE(::testing::Message() << i << " against " << j);
        auto ki = TypedEqualityKey(c.type, c.values[i]);
        auto kj = TypedEqualityKey(c.type, c.values[j]);
        // Two missing keys count as unequal, so a value without a key matches nothing, itself
        // included.
        bool byKey = ki && kj && *ki == *kj;
        EXPECT_EQ(byKey, (*eq)(c.values[i], c.values[j]));
        if (byKey) {
          // Hashes are compared only when the keys are equal, because different keys may share a
          // hash.
          EXPECT_EQ(EqualityKeyHash()(*ki), EqualityKeyHash()(*kj));
        }
      }
    }
  }
  for (const types::Type& t : {types::Array(types::Int), types::Dict, types::Version, types::IP}) {
    SCOPED_TRACE(t.Label());
    EXPECT_FALSE(HasTypedEquality(t));
    EXPECT_FALSE(TypedEqualityKey(t, HostValue(List{})));
  }
  EXPECT_FALSE(TypedEqualityKey(types::Int, HostValue("1"))) << "a value of another form";
}

TEST(ListValues, FlattenOpensListsAtEveryDepth) {
  // Six elements give five leaves: 1 and 2 from the nested lists, then 3, the null and the map.
  // The empty list and the absent list contribute nothing.
  List nested{List{int64_t{1}, List{int64_t{2}}},
              int64_t{3},
              List{},
              HostValue(),
              HostValue(types::ListPtr()),
              StringMap{{"k", List{int64_t{9}}}}};
  List flat = Flatten(HostValue(nested));
  ASSERT_EQ(flat.size(), 5u);
  EXPECT_EQ(flat[0].As<int64_t>(), 1);
  EXPECT_EQ(flat[1].As<int64_t>(), 2);
  EXPECT_EQ(flat[2].As<int64_t>(), 3);
  EXPECT_TRUE(flat[3].IsNone()) << "a null is a leaf";
  EXPECT_TRUE(flat[4].Is<types::StringMapPtr>()) << "a map is a leaf, not opened";
  EXPECT_EQ(Flatten(HostValue(int64_t{7})).size(), 1u) << "a scalar is its own leaf";
}

// A chain of one-element lists around a leaf.
HostValue chain(size_t depth, HostValue leaf) {
  for (size_t i = 0; i < depth; ++i) leaf = HostValue(List{std::move(leaf)});
  return leaf;
}

// Freed from the outside in, one level at a time, so that no destructor recurses.
void unchain(HostValue& v) {
  while (const types::ListPtr* l = v.If<types::ListPtr>()) {
    // Stops at an absent list or one without exactly one element; the loop condition stops at a
    // leaf that is not a list.
    if (!*l || (*l)->size() != 1) break;
    // The inner value is copied out first because l points into v, and assigning to v releases the
    // list that holds it.
    HostValue inner = (**l)[0];
    v = std::move(inner);
  }
}

// A million levels: compared, flattened, joined into text and refused by JSON without recursing.
TEST(ListValues, DeepValuesNeedNoDeepStack) {
  constexpr size_t kDepth = 1000000;
  // The chains a and b are built apart, so their equality cannot come from a shared pointer. The
  // third differs only in its innermost leaf, so the comparison has to reach the bottom to see it.
  HostValue a = chain(kDepth, int64_t{1});
  HostValue b = chain(kDepth, int64_t{1});
  HostValue c = chain(kDepth, int64_t{2});
  EXPECT_TRUE(PlainEqual(a, b));
  EXPECT_FALSE(PlainEqual(a, c));
  List flat = Flatten(a);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].As<int64_t>(), 1);

  types::RawDataPtr list = val::List(types::Array(types::Int), {a});
  EXPECT_EQ(Describe(testing::ApplyTyped("==", list, val::List(types::Array(types::Int), {b})).out),
            "bool true");
  EXPECT_EQ(Describe(testing::ApplyTyped("!=", list, val::List(types::Array(types::Int), {c})).out),
            "bool true");
  Outcome joined = testing::CallBuiltin(list, "join");
  ASSERT_TRUE(joined.value) << Describe(joined);
  const std::string& text = joined.value->Value.As<std::string>();
  // Each level writes the six characters "[]any{" and one closing brace, and the leaf adds one
  // digit: 7 * 1000000 + 1. The list that join was called on adds no level.
  EXPECT_EQ(text.size(), kDepth * 7 + 1);
  EXPECT_TRUE(text.starts_with("[]any{[]any{") && text.ends_with("}}"));
  // The openings fill the first 6 * 1000000 characters, so the leaf sits at that index; starting
  // one earlier also catches the brace on each side.
  EXPECT_EQ(text.substr(kDepth * 6 - 1, 3), "{1}");
  // JSON does not follow the chain down: past 100 levels it returns an error object as its text.
  EXPECT_EQ(types::JSON(*types::DictData(a), "c", nullptr),
            "{\"error\":\"value nested deeper than 100 levels\"}");
  // This list also holds the first chain. It has to go first, or unchain would not free those
  // levels and the list's own destructor would later recurse through them.
  list.reset();
  for (HostValue* v : {&a, &b, &c}) unchain(*v);
}

}  // namespace
}  // namespace kyt::llx
