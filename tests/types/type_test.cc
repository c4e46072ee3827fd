/*
 * Checks type codes, which are byte strings: a kind byte followed, for lists and maps, by the
 * codes of their parts, and for resources by a name. The tests read codes as labels, take them
 * apart, build them with the helper functions and send them through JSON. Misuse such as asking a
 * bool for its child stops with a Panic, whose text is checked as well. Since codes can be very
 * long, labelling and searching are also tried on a code of a million list kinds.
 */
#include "types/type.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "types/testing/hex.h"
#include "utils/panic.h"

namespace kyt::types {
namespace {

using testing::Code;

struct LabelCase {
  std::string code;
  std::string label;
};

TEST(TypeLabel, KindsAndComposites) {
  // Parts are read left to right, so 26, 5, 25, 7 is a map with int keys whose values are lists of
  // strings. A map cut off after its key prints EMPTY for the missing child, while a lone 25 or 26
  // prints just "[]" or "map".
  const LabelCase cases[] = {
      {"", "EMPTY"},
      {Code({0}), "unset"},
      {Code({1}), "any"},
      {Code({2}), "null"},
      {Code({3}), "ref"},
      {Code({4}), "bool"},
      {Code({5}), "int"},
      {Code({5, 7}), "int"},  // bytes after a labelled kind are not looked at
      {Code({6}), "float"},
      {Code({7}), "string"},
      {Code({8}), "regex"},
      {Code({9}), "time"},
      {Code({10}), "dict"},
      {Code({11}), "score"},
      {Code({12}), "block"},
      {Code({13}), "empty"},
      {Code({14}), "version"},
      {Code({15}), "ip"},
      {Code({29}), "stringslice"},
      {Code({30}), "range"},
      {Code({25}), "[]"},
      {Code({25, 7}), "[]string"},
      {Code({25, 25, 5}), "[][]int"},
      {Code({26}), "map"},
      {Code({26, 7, 10}), "map[string]dict"},
      {Code({26, 5, 25, 7}), "map[int][]string"},
      {Code({26, 7}), "map[string]EMPTY"},
      {Code({27}), "resource"},
      {Code({27}, "junos.interface"), "junos.interface"},
      {Code({28, 0}), "func()"},
      {Code({28, 5, 7}), "func()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Type(c.code).Label(), c.label) << c.label;
  }
}

TEST(TypeLabel, UnknownKindStops) {
  // Numbers between and beyond the labelled kinds; 200 also has the top bit set, which is negative
  // where char is signed.
  for (int kind : {16, 24, 31, 200}) {
    try {
      Type(Code({kind})).Label();
      // Reached only if Label returned, which would mean that the kind was accepted.
      ADD_FAILURE() << kind;
    } catch (const kyt::Panic& p) {
      EXPECT_EQ(std::string(p.what()), "cannot find label for type " + Code({kind}));
    }
  }
  // A label inside a message is computed with Label, so the Label stop wins.
  EXPECT_THROW(Type(Code({25, 16})).Label(), kyt::Panic);
}

TEST(Type, Predicates) {
  EXPECT_TRUE(Type().NotSet());
  EXPECT_FALSE(Type().IsResource());
  // Unset is a code of one zero byte and so counts as set; only the empty code is NotSet.
  EXPECT_FALSE(Unset.NotSet());
  EXPECT_TRUE(Type(Code({25, 7})).IsArray());
  EXPECT_TRUE(Type(Code({26, 7, 7})).IsMap());
  EXPECT_TRUE(Function(0).IsFunction());
  EXPECT_TRUE(Resource("asset").IsResource());
  EXPECT_EQ(Type(Code({26, 7, 5})).Underlying(), Type(Code({26})));
}

TEST(Type, ChildKeyAndName) {
  // A dict is its own child, so stepping down from one never ends in an empty type. A list or map
  // code that stops early gives the empty type instead of a Panic.
  EXPECT_EQ(Dict.Child(), Dict);
  EXPECT_EQ(Type(Code({25})).Child(), Type());
  EXPECT_EQ(Type(Code({25, 25, 5})).Child(), Type(Code({25, 5})));
  EXPECT_EQ(Type(Code({26, 7})).Child(), Type());
  EXPECT_EQ(Type(Code({26, 7, 10})).Child(), Dict);
  EXPECT_EQ(Type(Code({26, 7, 10})).Key(), String);
  EXPECT_EQ(Type(Code({26, 5, 7})).Key(), Int);
  EXPECT_EQ(Resource("asset").ResourceName(), "asset");
  EXPECT_EQ(Type(Code({27})).ResourceName(), "");

  struct StopCase {
    std::function<void()> call;
    std::string message;
  };
  // The key 7, 7 is refused although its message says "string": the builder looks at the whole
  // code, while the label ignores bytes after a labelled kind.
  const StopCase stops[] = {
      {[] { Bool.Child(); }, "cannot determine child type of bool"},
      {[] {
         Type(Code({25, 7})).Key();
       },
       "cannot retrieve key type of non-map type []string"},
      {[] { Int.ResourceName(); }, "cannot determine type name of int"},
      {[] { Map(Float, Dict); }, "Unsupported map on key type float"},
      {[] {
         Map(Type(Code({7, 7})), Dict);
       },
       "Unsupported map on key type string"},
  };
  for (const auto& s : stops) {
    try {
      s.call();
      ADD_FAILURE() << s.message;
    } catch (const kyt::Panic& p) {
      EXPECT_EQ(std::string(p.what()), s.message);
    }
  }
}

TEST(Type, ContainsResource) {
  // The resource sits below a list and a map, so the search has to go past the key byte to the
  // innermost kind.
  EXPECT_TRUE(Type(Code({25, 26, 7, 27}, "junos")).ContainsResource());
  EXPECT_FALSE(Type(Code({25, 7})).ContainsResource());
  EXPECT_TRUE(Type(Code({27})).ContainsResource());
  EXPECT_FALSE(Type(Code({25})).ContainsResource());
}

TEST(Type, Builders) {
  EXPECT_EQ(Array(String).Code(), Code({25, 7}));
  EXPECT_EQ(Map(String, Dict).Code(), Code({26, 7, 10}));
  EXPECT_EQ(Map(Int, Array(String)).Code(), Code({26, 5, 25, 7}));
  EXPECT_EQ(Resource("junos").Code(), Code({27}, "junos"));
  EXPECT_EQ(Function(0).Code(), Code({28, 0}));
}

TEST(TypeJSON, RoundTripsEveryByte) {
  const std::string codes[] = {Code({0}),        Code({28, 0}),         Code({5}),
                               Code({26, 7, 0}), Code({27}, "a\\b\"c"), ""};
  for (const auto& code : codes) {
    std::string json = Type(code).MarshalJSON();
    // The JSON text never holds an escaped NUL for the code.
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>().find('\0'), std::string::npos) << json;
    // Starting from another code shows that UnmarshalJSON really replaced it, even when the
    // expected code is empty.
    Type back(Code({9}));
    ASSERT_TRUE(back.UnmarshalJSON(json)) << json;
    EXPECT_EQ(back.Code(), code) << json;
  }
  // A zero byte is written as a backslash followed by u0000, with the backslash itself escaped, so
  // a JSON parser yields six characters and no NUL. Other control bytes use the ordinary escape,
  // as Int shows.
  EXPECT_EQ(Unset.MarshalJSON(), "\"\\\\u0000\"");
  EXPECT_EQ(Int.MarshalJSON(), "\"\\u0005\"");
}

// Both a number and a broken string must fail without touching the code that was there before.
TEST(TypeJSON, ReaderErrorLeavesCode) {
  Type t = Int;
  EXPECT_FALSE(t.UnmarshalJSON("5"));
  EXPECT_FALSE(t.UnmarshalJSON("\"unterminated"));
  EXPECT_EQ(t, Int);
}

}  // namespace
}  // namespace kyt::types

namespace kyt::types {
namespace {

// Codes come from outside: a very long code must not recurse once per byte.
TEST(TypeLabel, LongCodesInOnePass) {
  std::string code(1 << 20, static_cast<char>(kArrayLike));
  std::string label = Type(code + Code({7})).Label();
  // Each list kind prints two characters and "string" adds six: 2 * 1048576 + 6 = 2097158.
  EXPECT_EQ(label.size(), 2 * code.size() + 6);
  EXPECT_TRUE(label.ends_with("[][]string"));
  EXPECT_TRUE(Type(code + Code({27}, "x")).ContainsResource());
  EXPECT_FALSE(Type(code + Code({7})).ContainsResource());
  EXPECT_EQ(Type(Code({26, 7, 26, 5, 25, 10})).Label(), "map[string]map[int][]dict");
}

}  // namespace
}  // namespace kyt::types
