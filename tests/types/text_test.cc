/*
 * Checks the texts made from times, durations, host values, typed data and primitives. The same
 * value reads differently depending on the function: StringifyValue, the String method of typed
 * data, DebugString and the two label versions each have their own rules for null, time and nested
 * values. Tests whose texts depend on the local zone set TZ through ScopedTZ before formatting.
 * Very deep values are built, written and then taken apart with Unchain before they go out of
 * scope.
 */
#include "types/text.h"

#include <limits>

#include <gtest/gtest.h>

#include "types/primitive.h"
#include "types/range.h"
#include "types/testing/deep_value.h"
#include "types/testing/hex.h"
#include "types/testing/tz.h"
#include "types/valuebytes.h"

namespace kyt::types {
namespace {

using testing::Code;
using testing::FromHex;
using testing::ScopedTZ;

// A HostValue holds a time through a shared pointer to const, so the time is copied into one here.
HostValue timeValue(const timex::Time& t) {
  return HostValue(std::make_shared<const timex::Time>(t));
}

// Summer time in Berlin starts at 1711846800, which is 01:00 UTC. The second before it reads
// 01:59:59 at +0100, and the switch itself reads 03:00:00 at +0200, so the hour from 02:00 is
// skipped.
TEST(TimeText, UTCAndDaylightSavingZone) {
  struct Case {
    const char* tz;
    int64_t seconds;
    int64_t nanos;
    const char* text;
    const char* rfc3339;
  };
  const Case cases[] = {
      {"UTC", 1719835200, 0, "2024-07-01 12:00:00 +0000 UTC", "2024-07-01T12:00:00Z"},
      {"UTC", 1, 500000000, "1970-01-01 00:00:01.5 +0000 UTC", "1970-01-01T00:00:01.5Z"},
      {"UTC", -62167219200, 0, "0000-01-01 00:00:00 +0000 UTC", "0000-01-01T00:00:00Z"},
      {"Europe/Berlin", 1719835200, 0, "2024-07-01 14:00:00 +0200 CEST",
       "2024-07-01T14:00:00+02:00"},
      {"Europe/Berlin", 1704110400, 123, "2024-01-01 13:00:00.000000123 +0100 CET",
       "2024-01-01T13:00:00.000000123+01:00"},
      // The last second before the switch to summer time and the first after it.
      {"Europe/Berlin", 1711846799, 0, "2024-03-31 01:59:59 +0100 CET",
       "2024-03-31T01:59:59+01:00"},
      {"Europe/Berlin", 1711846800, 0, "2024-03-31 03:00:00 +0200 CEST",
       "2024-03-31T03:00:00+02:00"},
  };
  for (const auto& c : cases) {
    // TZ has to be set before the local zone is used. The guard ends with each pass of the loop,
    // so the rows do not affect each other.
    ScopedTZ tz(c.tz);
    auto t = timex::Time::Unix(c.seconds, c.nanos, timex::Zone::Local());
    EXPECT_EQ(t.Text(), c.text);
    auto r = t.RFC3339Nano();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.rfc3339);
  }
}

TEST(TimeText, NeverTimesAndOtherZones) {
  ScopedTZ tz("UTC");
  EXPECT_EQ(timex::UnboundedFutureTime().Text(), "292277026596-12-04 15:30:07 +0000 UTC");
  EXPECT_EQ(timex::UnboundedPastTime().Text(), "-292277022657-01-27 08:29:53 +0000 UTC");
  // The RFC 3339 form has room for four year digits only, so this time has no such text, while
  // Text still prints it.
  EXPECT_FALSE(timex::UnboundedFutureTime().RFC3339Nano());
  // A zone without a name shows its offset in place of the name: -5400 seconds is -0130, printed
  // twice.
  EXPECT_EQ(timex::Time::Unix(0, 0, timex::Zone::Fixed("", -5400)).Text(),
            "1969-12-31 22:30:00 -0130 -0130");
  EXPECT_EQ(timex::Time::Unix(0, 0, timex::Zone::Fixed("XYZ", 0)).Text(),
            "1970-01-01 00:00:00 +0000 XYZ");
  {
    // The inner guard puts UTC back when the block ends.
    ScopedTZ berlin("Europe/Berlin");
    EXPECT_EQ(timex::UnboundedFutureTime().Text(), "292277026596-12-04 16:30:07 +0100 CET");
  }
}

// Units that come to zero are left out, days are the largest unit, and the plural is used even for
// one. 90061 is 86400 + 3600 + 60 + 1, so each unit appears once. DurationToTime first turns the
// count into the time that the function under test expects.
TEST(DurationText, Table) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 seconds"},
      {60, "1 minutes"},
      {120, "2 minutes"},
      {3600, "1 hours"},
      {86401, "1 days 1 seconds"},
      {90061, "1 days 1 hours 1 minutes 1 seconds"},
      {62167219200, "719528 days"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeToDurationString(timex::DurationToTime(c.seconds)), c.text);
}

TEST(StringifyValue, Table) {
  ScopedTZ tz("UTC");
  // The last two fields are the prefix flag and the prefix length. Here the length 8 is printed
  // only when the flag is set.
  auto ip = std::make_shared<RawIP>(RawIP{FromHex("0A 00 00 01"), 4, true, 8});
  auto ipNoPrefix = std::make_shared<RawIP>(RawIP{FromHex("0A 00 00 01"), 4, false, 8});
  struct Case {
    HostValue v;
    Type t;
    std::string text;
  };
  // Unix second 0 is printed as a duration counted from year 0, while second 1 is printed as a
  // date. Both unbounded times read as Never. A regex code with an extra byte is not treated as a
  // regex, so its text has no slashes.
  const Case cases[] = {
      {HostValue(), String, "null"},
      {HostValue(true), Bool, "true"},
      {HostValue(int64_t{-5}), Int, "-5"},
      {HostValue(1e21), Float, "1000000000000000000000"},
      {timeValue(timex::Time::Unix(0)), Time, "719528 days"},
      {timeValue(timex::Time::Unix(1)), Time, "1970-01-01 00:00:01 +0000 UTC"},
      {timeValue(timex::UnboundedFutureTime()), Time, "Never"},
      {timeValue(timex::UnboundedPastTime()), Time, "Never"},
      {HostValue(IPPtr(ip)), IP, "10.0.0.1/8"},
      {HostValue(IPPtr(ipNoPrefix)), IP, "10.0.0.1"},
      {HostValue("a"), Regex, "/a/"},
      {HostValue("a"), Type(Code({8, 1})), "a"},
      {HostValue("1.2"), Version, "v1.2"},
      {HostValue("a"), String, "a"},
      {HostValue(List{HostValue(int64_t{1}), HostValue("x")}), Array(Any), "[]any{1, \"x\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringifyValue(c.v, c.t), c.text) << c.text;
}

TEST(RawDataString, Table) {
  ScopedTZ tz("UTC");
  // The prefix flag is off, yet the String method prints /24, unlike StringifyValue, which leaves
  // the prefix out.
  auto ip = std::make_shared<RawIP>(RawIP{FromHex("0A 00 00 01"), 4, false, 24});
  struct Case {
    RawDataPtr d;
    std::string text;
  };
  // Here the unbounded future and Unix second 0 are both printed as plain dates. Quotes inside a
  // string are not escaped. Where the type gives no rule for the value, as with any, a resource or
  // a time inside a dict, a placeholder names the type instead.
  const Case cases[] = {
      {NewData(Int, HostValue()), "<null>"},
      {BoolData(false), "false"},
      {IntData(int64_t{42}), "42"},
      {FloatData(0.5), "0.5"},
      {StringData("say \"hi\""), "\"say \"hi\"\""},
      {RegexData("a+"), "/a+/"},
      {TimeData(timex::UnboundedFutureTime()), "292277026596-12-04 15:30:07 +0000 UTC"},
      {TimeData(timex::Time::Unix(0)), "1970-01-01 00:00:00 +0000 UTC"},
      {DictData(HostValue(StringMap{{"k", HostValue(List{HostValue(true), HostValue("q\"")})}})),
       "{\"k\":[true,\"q\"\"]}"},
      {DictData(HostValue(timeValue(timex::Time::Unix(0)))), "?value? (type:dict)"},
      {ScoreData(FromHex("00 07")), "7"},
      {VersionData("1.0"), "1.0"},
      {NewData(IP, HostValue(IPPtr(ip))), "10.0.0.1/24"},
      {ArrayData({HostValue(int64_t{1}), HostValue()}, Int), "[1,<null>]"},
      {MapData({{"a", HostValue(int64_t{1})}}, Int), "{\"a\":1}"},
      {NewData(Map(Int, Int), HostValue(IntMap{{1, HostValue(int64_t{1})}})), "map[?]?"},
      {AnyData(HostValue(int64_t{1})), "?value? (typ:any)"},
      {ResourceData(nullptr, "junos"), "?value? (typ:junos)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d->String(), c.text) << c.text;
}

// Containers inside containers, in each of the three forms.
TEST(ValueTexts, NestedContainers) {
  HostValue one(int64_t{1});
  HostValue inner(List{one, HostValue("x")});
  // The keys are given as b, a, but the expected texts list a first: map members are written in
  // key order.
  HostValue keyed(StringMap{{"b", inner}, {"a", HostValue(StringMap{})}});
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // A null member differs between the forms: typed text has its null marker, dict text the
  // unknown-value placeholder, and debug text nil. An absent list pointer reads like an empty
  // list, whereas an absent nested value gets a nil text of its own.
  const Case cases[] = {
      {"typed lists of lists",
       rawDataString(Array(Array(Int)), HostValue(List{HostValue(List{one}), HostValue(List{})})),
       "[[1],[]]"},
      {"typed absent inner list", rawDataString(Array(Array(Int)), HostValue(List{ListPtr()})),
       "[[]]"},
      {"typed map of lists",
       rawDataString(Map(String, Array(Int)),
                     HostValue(StringMap{{"k", HostValue(List{one, HostValue()})}})),
       "{\"k\":[1,<null>]}"},
      {"typed list of dicts", rawDataString(Array(Dict), HostValue(List{keyed, HostValue()})),
       "[{\"a\":{},\"b\":[1,\"x\"]},<null>]"},
      {"typed list without element type", rawDataString(Type(Code({25})), HostValue(List{one})),
       "[?value? (typ:EMPTY)]"},
      {"dict null member", dictRawDataString(HostValue(List{HostValue()})),
       "[?value? (type:dict)]"},
      {"debug list and map", DebugString(HostValue(List{keyed, HostValue(List{})})),
       "[]any{map[string]any{\"a\":map[string]any{}, \"b\":[]any{1, \"x\"}}, []any{}}"},
      {"debug int map", DebugString(HostValue(IntMap{{2, one}, {-1, HostValue()}})),
       "map[int64]any{-1:<nil>, 2:1}"},
      {"debug nested value", DebugString(HostValue(List{HostValue(IntData(int64_t{3}))})),
       "[]any{&RawData{Type:\"\\x05\", Value:3}}"},
      {"debug absent", DebugString(HostValue(List{ListPtr(), StringMapPtr(), RawDataPtr()})),
       "[]any{[]any{}, map[string]any{}, (*RawData)(nil)}"},
      {"debug bytes", DebugString(HostValue(Bytes{std::string("\x00\x07", 2)})),
       "[]byte{0x0, 0x7}"},
      {"joined text of a list", StringifyValue(inner, Array(Any)), "[]any{1, \"x\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A million levels: each form is written without recursing.
TEST(ValueTexts, AMillionLevelsDeep) {
  constexpr int kDepth = 1000000;
  // Builds the expected text from its repeated parts; reserving the full length first avoids
  // repeated growth of a string of several megabytes.
  auto around = [](const std::string& open, const std::string& leaf, const std::string& close) {
    std::string out;
    out.reserve((open.size() + close.size()) * kDepth + leaf.size());
    for (int i = 0; i < kDepth; ++i) out += open;
    out += leaf;
    for (int i = 0; i < kDepth; ++i) out += close;
    return out;
  };
  HostValue list = testing::DeepList(kDepth, HostValue(int64_t{7}));
  // The strings are compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both of
  // them, about 7 MB each here.
  EXPECT_TRUE(DebugString(list) == around("[]any{", "7", "}"));
  EXPECT_TRUE(StringifyValue(list, Array(Any)) == around("[]any{", "7", "}"));
  EXPECT_TRUE(dictRawDataString(list) == around("[", "7", "]"));
  // The type is as deep as the value: a million list bytes followed by the int byte, one list byte
  // per level.
  EXPECT_TRUE(rawDataString(testing::DeepListType(kDepth, kInt), list) == around("[", "7", "]"));

  HostValue map(int64_t{7});
  for (int i = 0; i < kDepth; ++i) map = HostValue(StringMap{{"k", std::move(map)}});
  EXPECT_TRUE(dictRawDataString(map) == around("{\"k\":", "7", "}"));

  HostValue nested(int64_t{7});
  for (int i = 0; i < kDepth; ++i) nested = HostValue(AnyData(std::move(nested)));
  EXPECT_TRUE(DebugString(nested) == around("&RawData{Type:\"\\x01\", Value:", "7", "}"));
  // Without these calls the values would be destroyed at the end of the scope, one nested
  // destructor call per level, which can exhaust the stack at this depth. A failed EXPECT does not
  // leave the test, so these lines are still reached.
  testing::Unchain(list);
  testing::Unchain(map);
  testing::Unchain(nested);
}

// The two versions agree on the basic types and containers, but V1 gives an empty label for the
// empty primitive, versions, IPs and ranges. A bool, string, version or IP without value bytes is
// labelled null. Containers show only whether they have members, not which ones.
TEST(Labels, V2AndV1) {
  auto prim = [](const Type& t, std::string v) { return NewPrimitive(t, std::move(v)); };
  RawIP ip{FromHex("C0 A8 00 01"), 4, true, 16};
  auto list = NewPrimitive(Array(Int));
  list->Array.push_back(IntPrimitive(1));
  auto map = NewPrimitive(Map(String, Int));
  map->Map.emplace("a", IntPrimitive(1));
  struct Case {
    PrimitivePtr p;
    std::string v2;
    std::string v1;
  };
  // The shared constants are handed out by reference, so Copy makes a primitive that the table can
  // own.
  Case cases[] = {
      {prim(Any, "raw"), "raw", "raw"},
      {Copy(nullPrimitive()), "null", "null"},
      {prim(Ref, "\x02"), "<ref>", "<ref>"},
      {prim(Bool, ""), "null", "null"},
      {BoolPrimitive(true), "true", "true"},
      {Copy(intInfinityPrimitive()), "Infinity", "Infinity"},
      {Copy(intNegInfinityPrimitive()), "-Infinity", "-Infinity"},
      {IntPrimitive(-3), "-3", "-3"},
      {FloatPrimitive(1.5), "1.500000", "1.500000"},
      {FloatPrimitive(std::numeric_limits<double>::infinity()), "Infinity", "Infinity"},
      {FloatPrimitive(-std::numeric_limits<double>::infinity()), "-Infinity", "-Infinity"},
      {StringPrimitive("a\nb\x01"), "\"a\nb\\x01\"", "\"a\nb\\x01\""},
      {prim(String, ""), "null", "null"},
      {RegexPrimitive("x"), "/x/", "/x/"},
      {Copy(unboundedFuturePrimitive()), "<...>", "<...>"},
      {prim(Dict, "x"), "<...>", "<...>"},
      {prim(Score, FromHex("00 09")), "9", "9"},
      {Copy(emptyPrimitive()), "empty", ""},
      {prim(Version, "1.2"), "1.2", ""},
      {prim(Version, ""), "null", ""},
      {prim(IP, *ip.Marshal()), "192.168.0.1/16", ""},
      {prim(IP, ""), "null", ""},
      {std::move(list), "[..]", "[..]"},
      {NewPrimitive(Array(Int)), "[]", "[]"},
      {std::move(map), "{..}", "{..}"},
      {NewPrimitive(Map(String, Int)), "{}", "{}"},
      {RangePrimitive(Range().AddLine(5).Bytes()), "5", ""},
      {Copy(unsetPrimitive()), "", ""},
      {prim(Block, ""), "", ""},
      {prim(Resource("junos"), "id"), "", ""},
      {FunctionPrimitive(1), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LabelV2(*c.p), c.v2) << c.v2;
    EXPECT_EQ(LabelV1(*c.p), c.v1) << c.v2;
  }
}

}  // namespace
}  // namespace kyt::types
