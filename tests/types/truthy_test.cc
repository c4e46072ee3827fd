/*
 * Checks how typed values are judged true or successful, how scores and labels are read, and how
 * blocks are turned into plain maps keyed by label. A value travels as a record of type, host
 * value and optional error, and the same host value can be judged differently under another type.
 * The judging tests share one pair form, the answer and whether there is one, so that "no answer"
 * stays distinct from "false". Containers take their answer from their members, which is why
 * several tests nest them, some a million levels deep to show that judging does not depend on
 * stack depth. Dereferencing, in contrast, refuses values beyond a fixed nesting limit.
 */
#include "types/truthy.h"

#include <cmath>

#include <gtest/gtest.h>

#include "types/score.h"
#include "types/testing/deep_value.h"
#include "types/testing/hex.h"

namespace kyt::types {
namespace {

using testing::Code;
using testing::FromHex;

using Judgement = std::pair<bool, bool>;
// The first member is the answer and the second tells whether there is one.
constexpr Judgement kTrue = {true, true};
constexpr Judgement kFalse = {false, true};
// With no answer the first member is false too, so a caller that reads it alone cannot tell this
// from kFalse.
constexpr Judgement kNone = {false, false};

// Block members are whole records wrapped by entry, so each one brings its own type and error,
// unlike list members, which take their type from the list.
RawDataPtr block(StringMap entries) { return NewData(Block, HostValue(std::move(entries))); }
HostValue entry(RawDataPtr d) { return HostValue(std::move(d)); }
TimePtr timeAt(int64_t s) { return std::make_shared<const timex::Time>(timex::Time::Unix(s)); }

TEST(IsTruthy, Table) {
  struct Case {
    const char* name;
    RawDataPtr d;
    Judgement want;
  };
  // An address record that exists but holds no address; it counts as false although the pointer to
  // it is not null.
  auto ip = std::make_shared<RawIP>();
  // An error beats the value, so a true bool with an error has no answer. Lists and maps need
  // their answering members to be true, and members without an answer are skipped: a list of dicts
  // is true, and in "block conjunction" the dict drops out and the 1 decides. An empty list is
  // false while an empty map is true. In a block, __t decides alone, even when another member says
  // otherwise. A default time is false, but the epoch and a zero duration are true.
  const Case cases[] = {
      {"error wins", NewData(Bool, HostValue(true), kyt::Error::New("x")), kNone},
      {"no host value", NewData(Int, HostValue()), kFalse},
      {"resource without host", NewData(Resource("junos"), HostValue()), kTrue},
      {"null", NewData(Nil, HostValue(int64_t{1})), kFalse},
      {"bool", BoolData(true), kTrue},
      {"int 0", IntData(int64_t{0}), kFalse},
      {"int -1", IntData(int64_t{-1}), kTrue},
      {"float NaN", FloatData(std::nan("")), kTrue},
      {"float -0", FloatData(-0.0), kFalse},
      {"empty string", StringData(""), kFalse},
      {"regex", RegexData("a"), kTrue},
      {"version", VersionData(""), kFalse},
      {"zero time", NewData(Time, HostValue(std::make_shared<const timex::Time>())), kFalse},
      {"zero duration", TimeData(timex::DurationZeroTime()), kTrue},
      {"epoch", NewData(Time, HostValue(timeAt(0))), kTrue},
      {"absent time", NewData(Time, HostValue(TimePtr())), kFalse},
      {"ip without address", NewData(IP, HostValue(IPPtr(ip))), kFalse},
      {"empty list", ArrayData({}, Int), kFalse},
      {"list of ints", ArrayData({HostValue(int64_t{1}), HostValue(int64_t{0})}, Int), kFalse},
      {"list of dicts", ArrayData({HostValue(int64_t{0})}, Dict), kTrue},
      {"empty map", MapData({}, Int), kTrue},
      {"map", MapData({{"a", HostValue(int64_t{1})}, {"b", HostValue(int64_t{0})}}, Int), kFalse},
      {"int map", NewData(Map(Int, Bool), HostValue(IntMap{{1, HostValue(true)}})), kTrue},
      {"map with other key", NewData(Type(Code({26, 6, 4})), HostValue(StringMap{})), kNone},
      {"absent block", NewData(Block, HostValue(StringMapPtr())), kTrue},
      {"block __t", block({{"__t", entry(SharedFalse())}, {"c", entry(SharedTrue())}}), kFalse},
      {"block __t with error",
       block({{"__t", entry(NewData(Bool, HostValue(true), kyt::Error::New("e")))}}), kNone},
      {"block conjunction",
       block({{"a", entry(IntData(int64_t{1}))}, {"b", entry(NewData(Dict, HostValue(false)))}}),
       kTrue},
      {"block conjunction false", block({{"a", entry(StringData(""))}}), kFalse},
      {"any bool", AnyData(HostValue(false)), kFalse},
      {"any nested", AnyData(HostValue(StringData("x"))), kTrue},
      {"any other", AnyData(HostValue(int64_t{1})), kNone},
      {"resource", ResourceData(nullptr, "junos"), kTrue},
      {"dict", DictData(HostValue(true)), kNone},
      {"score", ScoreData(FromHex("00 05")), kNone},
      {"unset", NewData(Unset, HostValue(int64_t{1})), kNone},
      {"range", RangeData("x"), kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTruthy(*c.d), c.want) << c.name;
}

TEST(IsSuccess, Table) {
  struct Case {
    const char* name;
    RawDataPtr d;
    Judgement want;
  };
  // Success is narrower than truth: an int or an empty list gives no answer here, although both
  // get one from IsTruthy. A block answers only through __s, and a null there leaves it without an
  // answer. Null list members are skipped, so true beside null is still true.
  const Case cases[] = {
      {"error", NewData(Bool, HostValue(true), kyt::Error::New("x")), kNone},
      {"no host value", NewData(Bool, HostValue()), kNone},
      {"bool", BoolData(false), kFalse},
      {"block __s", block({{"__s", entry(SharedTrue())}}), kTrue},
      {"block __s null", block({{"__s", entry(SharedNull())}}), kNone},
      {"block without __s", block({{"c", entry(SharedTrue())}}), kNone},
      {"empty list", ArrayData({}, Bool), kNone},
      {"list without answers", ArrayData({HostValue(int64_t{1})}, Int), kNone},
      {"list", ArrayData({HostValue(true), HostValue()}, Bool), kTrue},
      {"list with false", ArrayData({HostValue(true), HostValue(false)}, Bool), kFalse},
      {"any nested", AnyData(HostValue(BoolData(true))), kTrue},
      {"int", IntData(int64_t{1}), kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSuccess(*c.d), c.want) << c.name;
}

// Containers inside containers: a container's answer is that of its answering members, so the
// leaves decide at any depth.
TEST(Judgements, NestedContainers) {
  // The second argument of ArrayData is the member type, so passing Array(leaf) makes a list of
  // lists with the leaf type two levels down.
  auto lists = [](List l, const Type& leaf) { return ArrayData(std::move(l), Array(leaf)); };
  HostValue one(int64_t{1}), zero(int64_t{0});
  struct Case {
    const char* name;
    Judgement got;
    Judgement want;
  };
  // An empty inner list shows the difference between the two judgements: for truth it is false and
  // makes the whole list false, for success it has no answer and is skipped, so the other list
  // decides.
  const Case cases[] = {
      {"truthy: all leaves true", IsTruthy(*lists({List{one}, List{one, one}}, Int)), kTrue},
      {"truthy: one leaf false", IsTruthy(*lists({List{one}, List{zero}}, Int)), kFalse},
      {"truthy: an empty inner list", IsTruthy(*lists({List{one}, List{}}, Int)), kFalse},
      {"truthy: an inner map without answer",
       IsTruthy(*NewData(Array(Type(Code({26, 6, 4}))), HostValue(List{HostValue(StringMap{})}))),
       kTrue},
      {"truthy: a block inside a block",
       IsTruthy(*block({{"a", entry(block({{"b", entry(SharedFalse())}}))}})), kFalse},
      {"success: an inner list without answers", IsSuccess(*lists({List{true}, List{}}, Bool)),
       kTrue},
      {"success: no leaf answers", IsSuccess(*lists({List{}, List{HostValue()}}, Bool)), kNone},
      {"success: one leaf false", IsSuccess(*lists({List{true}, List{false}}, Bool)), kFalse},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Judgements, AMillionLevelsDeep) {
  // One call per level would exhaust an ordinary thread stack at this depth, so both judgements
  // have to walk the value without recursing.
  constexpr int kDepth = 1000000;
  // The type is nested as deeply as the value, because the judgement of a list member depends on
  // the type found at its own level.
  Type ints = testing::DeepListType(kDepth, kInt);
  HostValue zero = testing::DeepList(kDepth, HostValue(int64_t{0}));
  HostValue yes = testing::DeepList(kDepth, HostValue(true));
  EXPECT_EQ(IsTruthy(RawData{ints, zero, std::nullopt}), kFalse);
  EXPECT_EQ(IsTruthy(RawData{testing::DeepListType(kDepth, kBool), yes, std::nullopt}), kTrue);
  EXPECT_EQ(IsSuccess(RawData{testing::DeepListType(kDepth, kBool), yes, std::nullopt}), kTrue);
  HostValue nested(false);
  // Each round wraps the previous value in a new record of type any, so this chain runs through
  // records rather than lists.
  for (int i = 0; i < kDepth; ++i) nested = HostValue(AnyData(std::move(nested)));
  EXPECT_EQ(IsTruthy(RawData{Any, nested, std::nullopt}), kFalse);
  EXPECT_EQ(IsSuccess(RawData{Any, nested, std::nullopt}), kFalse);
  testing::Unchain(zero);
  testing::Unchain(yes);
  testing::Unchain(nested);
}

// Hex 2A is 42, the score expected from the two-byte form. The type code must match exactly: with
// a byte after the score kind the same data is refused. An error on the record or a shortened
// value also gives 0 with no answer.
TEST(Score, Judgement) {
  EXPECT_EQ(ScoreOf(*ScoreData(FromHex("00 2A"))), std::make_pair(int64_t{42}, true));
  EXPECT_EQ(ScoreOf(*NewData(Type(Code({11, 0})), HostValue(Bytes{FromHex("00 2A")}))),
            std::make_pair(int64_t{0}, false));
  EXPECT_EQ(ScoreOf(*NewData(Score, HostValue(Bytes{FromHex("00 2A")}), kyt::Error::New("e"))),
            std::make_pair(int64_t{0}, false));
  EXPECT_EQ(ScoreOf(*ScoreData(FromHex("02"))), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(ScoreData(FromHex("00 2A"))->Score(), std::make_pair(int64_t{42}, true));
}

// Without a bundle there is nothing to name, so the result is "<unknown>". A bundle without labels
// falls back to the checksum itself, but once labels exist, a missing or empty one is "<unknown>"
// rather than the checksum.
TEST(Label, Bundles) {
  llx::CodeBundle noLabels;
  llx::CodeBundle labelled;
  labelled.Labels = std::make_unique<llx::Labels>();
  labelled.Labels->Labels_["c1"] = "Name";
  labelled.Labels->Labels_["c2"] = "";
  EXPECT_EQ(label("c1", nullptr), "<unknown>");
  EXPECT_EQ(label("c1", &noLabels), "c1");
  EXPECT_EQ(label("c1", &labelled), "Name");
  EXPECT_EQ(label("c2", &labelled), "<unknown>");
  EXPECT_EQ(label("c3", &labelled), "<unknown>");
}

TEST(Dereference, BlocksAndCollections) {
  RawDataPtr b = block({{"c1", entry(IntData(int64_t{1}))},
                        {"c2", entry(StringData("x"))},
                        {"__t", entry(SharedTrue())},
                        {"_", entry(SharedNull())}});
  // With no bundle c1 and c2 both get the label "<unknown>", so the second shares the first one's
  // key and one entry is left. The members __t and _ are dropped.
  auto unknown = Dereference(b, "top", nullptr);
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)->Type, Map(String, Any));
  const auto& m = *(*unknown)->Value.As<StringMapPtr>();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.count("<unknown>"));

  llx::CodeBundle noLabels;
  // A bundle without labels keeps the checksums as keys, so c1 and c2 stay apart and two entries
  // remain.
  auto keyed = Dereference(b, "top", &noLabels);
  ASSERT_TRUE(keyed);
  const auto& k = *(*keyed)->Value.As<StringMapPtr>();
  EXPECT_EQ(k.size(), 2u);
  EXPECT_EQ(k.at("c1").As<int64_t>(), 1);

  RawDataPtr bare = NewData(Int, HostValue());
  // Compares pointers: a record without a host value comes back as the same record, not as a copy.
  EXPECT_EQ(*Dereference(bare, "", nullptr), bare);

  // Dicts get the type of their host form.
  EXPECT_EQ((*Dereference(DictData(HostValue(int64_t{3})), "", nullptr))->Type, Int);
  EXPECT_EQ((*Dereference(DictData(HostValue(List{})), "", nullptr))->Type, Array(Any));
  EXPECT_EQ((*Dereference(DictData(HostValue(StringMap{})), "", nullptr))->Type, Map(String, Any));

  // A list of blocks dereferences each block.
  auto list = NewData(Array(Block), HostValue(List{HostValue(b->Value)}));
  auto dl = Dereference(list, "", &noLabels);
  ASSERT_TRUE(dl);
  EXPECT_EQ((*dl)->Value.As<ListPtr>()->at(0).As<StringMapPtr>()->size(), 2u);
}

// Each level is built anew, as the JSON forms write it: what they refuse is refused here too.
TEST(Dereference, DeepValuesAreRefused) {
  // 100 levels is the last depth accepted and 101 the first refused; the million shows that
  // refusal itself copes with a deep value.
  for (int levels : {100, 101, 1000000}) {
    SCOPED_TRACE(levels);
    HostValue v = testing::DeepList(levels, HostValue(int64_t{1}));
    {
      auto r = Dereference(NewData(testing::DeepListType(levels, kInt), v), "", nullptr);
      if (levels <= 100) {
        EXPECT_TRUE(r);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Message(), "value nested deeper than 100 levels");
      }
    }
    // This comes after the inner scope, so the result and the record that share the levels of v
    // are already gone.
    testing::Unchain(v);
  }
}

TEST(Dereference, IntKeyedMapFails) {
  auto intMap = NewData(Map(Int, String), HostValue(IntMap{{3, HostValue("a")}}));
  auto r = Dereference(intMap, "", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "unable to dereference map, its type is not supported: map[int]string, raw: "
            "map[int64]any{3:\"a\"}");
  // The failure inside the list comes back with the same text as for the bare map; the list adds
  // no words of its own.
  auto inList = NewData(Array(Map(Int, String)), HostValue(List{intMap->Value}));
  auto rl = Dereference(inList, "", nullptr);
  ASSERT_FALSE(rl);
  EXPECT_EQ(rl.error().Message(), r.error().Message());
}

}  // namespace
}  // namespace kyt::types
