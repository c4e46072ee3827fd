/*
 * Checks the two JSON forms of typed data. JSON writes the presentation form, which is meant to be
 * read: it drops the type, labels block entries from the code bundle and turns errors into text.
 * MarshalJSON and UnmarshalJSON handle the envelope, which stores the type bytes beside the value
 * so that data can be read back. The last tests send values nested too deep through both forms,
 * which must refuse them with the same message.
 */
#include "types/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "types/score.h"
#include "types/testing/deep_value.h"
#include "types/testing/hex.h"
#include "types/testing/tz.h"

namespace kyt::types {
namespace {

using testing::Code;
using testing::FromHex;
using testing::ScopedTZ;

// Block entries are themselves typed data, so each one is wrapped as a host value.
HostValue entry(RawDataPtr d) { return HostValue(std::move(d)); }

// A separate JSON parser checks the syntax, so a wrong expected text in a table cannot hide
// malformed output.
bool parses(const std::string& json) { return nlohmann::json::accept(json); }

// The ends of the int64 range stand for infinity and are written as quoted texts, since JSON has
// no such number. A typed float 1e6 prints as 1e+06, while the same number under the any type
// prints as 1000000, and NaN there becomes an error object.
TEST(PresentationJSON, Table) {
  // Pinned for the whole test, so that the time texts do not depend on the zone of the machine.
  ScopedTZ tz("UTC");
  // The prefix length is marked as given, yet the presentation form must show the bare address.
  auto ip = std::make_shared<RawIP>(RawIP{FromHex("0A 00 00 01"), 4, true, 8});
  struct Case {
    RawDataPtr d;
    std::string json;
  };
  // Some expected texts are derived: the range bytes 11 10 0A are ERAK in base64, the score byte
  // 50 is 80 in decimal, and 253402300800 seconds is the first moment of year 10000, one past the
  // last year allowed. Integer map keys are sorted as numbers, so 3 comes before 10, which text
  // order would reverse.
  const Case cases[] = {
      {NewData(Type(), HostValue()), "{\"error\":\"type information is missing\"}"},
      {ErrorData(Int, kyt::Error::New("bad <x>")), "{\"error\":\"bad \\u003cx\\u003e\"}"},
      {NewData(Int, HostValue(int64_t{3}), kyt::Error::New("partial")), "3"},
      {NewData(String, HostValue()), "null"},
      {SharedNull(), "null"},
      {NewData(Ref, HostValue(ChunkRef{4})), "\"ref:4\""},
      {NewData(Ref, HostValue(CodeRef{(uint64_t{1} << 32) | 2})), "\"ref:4294967298\""},
      {BoolData(true), "true"},
      {IntData(std::numeric_limits<int64_t>::max()), "\"Inf\""},
      {IntData(std::numeric_limits<int64_t>::min()), "\"-Inf\""},
      {IntData(int64_t{-7}), "-7"},
      {FloatData(1e6), "1e+06"},
      {FloatData(0.25), "0.25"},
      {FloatData(std::numeric_limits<double>::infinity()), "\"Inf\""},
      {FloatData(-std::numeric_limits<double>::infinity()), "\"-Inf\""},
      {FloatData(std::nan("")), "\"NaN\""},
      {AnyData(HostValue(1e6)), "1000000"},
      {AnyData(HostValue(std::nan(""))), "{\"error\":\"json: unsupported value: NaN\"}"},
      {StringData("a\"b\n"), "\"a\\\"b\\n\""},
      {RegexData("a"), "\"/a/\""},
      {TimeData(timex::Time::Unix(0)), "\"719528 days\""},
      {TimeData(timex::Time::Unix(1)), "\"1970-01-01T00:00:01Z\""},
      {TimeData(timex::UnboundedFutureTime()), "\"Never\""},
      {TimeData(timex::UnboundedPastTime()), "\"Never\""},
      {TimeData(timex::Time::Unix(253402300800)), "{\"error\":\"year outside of range [0,9999]\"}"},
      {NewData(Time, HostValue(TimePtr())), "null"},
      {DictData(HostValue(
           StringMap{{"b", HostValue()}, {"a", HostValue(List{HostValue(1.0), HostValue(true)})}})),
       "{\"a\":[1,true],\"b\":null}"},
      {DictData(HostValue(int64_t{std::numeric_limits<int64_t>::max()})), "\"Inf\""},
      {ScoreData(FromHex("00 50")), "80"},
      {ScoreData(*scoreString("CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H")),
       "\"9.80 (CVSSv3)\""},
      {ScoreData(FromHex("02")), "\"\\u003cunknown-score-type\\u003e\""},
      {ArrayData({HostValue(int64_t{1}), HostValue()}, Int), "[1,null]"},
      {MapData({{"b", HostValue(int64_t{2})}, {"a", HostValue(int64_t{1})}}, Int),
       "{\"a\":1,\"b\":2}"},
      {NewData(Map(Int, String),
               HostValue(IntMap{{10, HostValue("x")}, {-2, HostValue("y")}, {3, HostValue("z")}})),
       "{\"-2\":\"y\",\"3\":\"z\",\"10\":\"x\"}"},
      {NewData(Type(Code({26, 6, 7})), HostValue(StringMap{})),
       "{\"error\":\"unable to marshal map, its type is not supported: map[float]string, raw: map[string]any{}\"}"},
      {ResourceData(std::make_shared<MockResource>("junos", ""), "junos"), "\"junos\""},
      {ResourceData(std::make_shared<MockResource>("junos.interface", "ge-0"), "junos.interface"),
       "\"junos.interface id = ge-0\""},
      {VersionData("1.2"), "\"1.2\""},
      {NewData(IP, HostValue(IPPtr(ip))), "\"10.0.0.1\""},
      {RangeData(FromHex("11 10 0A")), "\"ERAK\""},
      {NewData(Unset, HostValue(int64_t{1})), "1"},
  };
  for (const auto& c : cases) {
    std::string out = JSON(*c.d, "", nullptr);
    EXPECT_EQ(out, c.json);
    EXPECT_TRUE(parses(out)) << out;
  }
}

TEST(PresentationJSON, BlocksWithLabels) {
  llx::CodeBundle bundle;
  bundle.Labels = std::make_unique<llx::Labels>();
  // Three ids share one label. A JSON object should not repeat a key, so the later ones get a
  // number, in the order of their ids.
  bundle.Labels->Labels_ = {{"c1", "Name"}, {"c2", "Name"}, {"c3", "Name"}, {"c4", "Other"}};
  // The entries are listed out of order to show that the output follows the ids. The keys __t,
  // __s, _ and the empty key must not appear in it, and an entry holding an error becomes a string
  // that starts with "Error: ".
  StringMap entries{{"c3", entry(IntData(int64_t{3}))},
                    {"c1", entry(IntData(int64_t{1}))},
                    {"c2", entry(IntData(int64_t{2}))},
                    {"c4", entry(ErrorData(String, kyt::Error::New("line one\nline \"two\"\x01")))},
                    {"__t", entry(SharedTrue())},
                    {"__s", entry(SharedNull())},
                    {"_", entry(SharedNull())},
                    {"", entry(SharedNull())}};
  auto block = NewData(Block, HostValue(entries));
  std::string out = JSON(*block, "", &bundle);
  EXPECT_EQ(out,
            "{\"Name\":1,\"Name (2)\":2,\"Name (3)\":3,"
            "\"Other\":\"Error: line one\\nline \\\"two\\\"\\u0001\"}");
  EXPECT_TRUE(parses(out)) << out;

  // Without a bundle no label can be found, so both entries share the fallback name, which is
  // numbered in the same way.
  std::string unknown =
      JSON(*NewData(Block,
                    HostValue(StringMap{{"x", entry(SharedTrue())}, {"y", entry(SharedFalse())}})),
           "", nullptr);
  EXPECT_EQ(unknown, "{\"\\u003cunknown\\u003e\":true,\"\\u003cunknown\\u003e (2)\":false}");

  // A field is written without braces, ready to be placed inside an object.
  EXPECT_EQ(JSONfield(*IntData(int64_t{5}), "c1", &bundle), "\"Name\":5");
  EXPECT_EQ(JSONerror(kyt::Error::New("x")), "{\"error\":\"x\"}");
}

TEST(EnvelopeJSON, WriteAndRead) {
  auto five = MarshalJSON(*IntData(int64_t{5}));
  ASSERT_TRUE(five);
  // The type is written as its raw bytes inside a JSON string, so int, which is byte 5, appears as
  // an escape.
  EXPECT_EQ(*five, "{\"type\":\"\\u0005\",\"value\":5}");
  auto back = UnmarshalJSON(*five);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->Type, Int);
  EXPECT_EQ((*back)->Value.As<int64_t>(), 5);

  // The number 5 alone does not tell an int from a float; the stored type makes it come back as a
  // double.
  auto f = UnmarshalJSON(*MarshalJSON(*FloatData(5)));
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->Value.As<double>(), 5.0);

  // Above 2^53 the number reads as the nearest float, then truncates.
  auto big = UnmarshalJSON("{\"type\":\"\\u0005\",\"value\":9007199254740993}");
  ASSERT_TRUE(big);
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53.
  EXPECT_EQ((*big)->Value.As<int64_t>(), 9007199254740992);

  auto err = MarshalJSON(*ErrorData(Int, kyt::Error::New("boom")));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "{\"error\":\"boom\"}");
  auto errBack = UnmarshalJSON(*err);
  ASSERT_TRUE(errBack);
  ASSERT_TRUE((*errBack)->Error);
  EXPECT_EQ((*errBack)->Error->Message(), "boom");
  // The error envelope carries no type, so the int type is lost on the way.
  EXPECT_TRUE((*errBack)->Type.NotSet());

  // An empty type still reads successfully. The result holds an error with an empty message, and
  // the value is kept as a plain double.
  auto emptyType = UnmarshalJSON("{\"type\":\"\",\"value\":1}");
  ASSERT_TRUE(emptyType);
  ASSERT_TRUE((*emptyType)->Error);
  EXPECT_EQ((*emptyType)->Error->Message(), "");
  EXPECT_EQ((*emptyType)->Value.As<double>(), 1.0);

  EXPECT_FALSE(UnmarshalJSON("{not json"));

  // Collections come back as plain lists and maps.
  auto list = UnmarshalJSON(*MarshalJSON(*ArrayData({HostValue("a")}, String)));
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)->Type, Array(String));
  EXPECT_EQ((*list)->Value.As<ListPtr>()->at(0).As<std::string>(), "a");
  auto score = UnmarshalJSON(*MarshalJSON(*ScoreData(FromHex("00 05"))));
  ASSERT_TRUE(score);
  // The bytes 00 05 are AAU= in base64. They come back as that text and are not decoded.
  EXPECT_EQ((*score)->Value.As<std::string>(), "AAU=");
}

TEST(EnvelopeJSON, TimesAndIPs) {
  auto never = MarshalJSON(*TimeData(timex::UnboundedFutureTime()));
  ASSERT_TRUE(never);
  // As a double this number would round up to 2^63, which no longer fits an int64, so reading it
  // back also tests that edge.
  EXPECT_EQ(*never, "{\"type\":\"\\t\",\"value\":9223372036854775807}");
  auto neverBack = UnmarshalJSON(*never);
  ASSERT_TRUE(neverBack);
  EXPECT_TRUE((*neverBack)->Value.As<TimePtr>()->Equal(timex::UnboundedFutureTime()));
  auto past = UnmarshalJSON(*MarshalJSON(*TimeData(timex::UnboundedPastTime())));
  ASSERT_TRUE(past);
  EXPECT_TRUE((*past)->Value.As<TimePtr>()->Equal(timex::UnboundedPastTime()));
  auto t = UnmarshalJSON("{\"type\":\"\\t\",\"value\":12.7}");
  ASSERT_TRUE(t);
  // The fraction is dropped, not rounded: 12.7 gives 12.
  EXPECT_EQ((*t)->Value.As<TimePtr>()->Seconds(), 12);

  RawIP ip{FromHex("20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01"), 6, true, 64};
  auto env = MarshalJSON(*IPData(ip));
  ASSERT_TRUE(env);
  auto ipBack = UnmarshalJSON(*env);
  ASSERT_TRUE(ipBack);
  // The reference stays valid because ipBack holds the value until the test ends.
  const RawIP& r = *(*ipBack)->Value.As<IPPtr>();
  EXPECT_EQ(r.Address, ip.Address);
  EXPECT_EQ(r.Version, 6);
  EXPECT_TRUE(r.HasPrefixLength);
  EXPECT_EQ(r.PrefixLength, 64);

  // Reading an IP can fail at two stages, each with its own message. "@@@" is not base64, while
  // "/w==" below decodes to the single byte ff, an unfinished varint that no message can start
  // with.
  auto badBase64 = UnmarshalJSON("{\"type\":\"\\u000f\",\"value\":\"@@@\"}");
  ASSERT_FALSE(badBase64);
  EXPECT_TRUE(badBase64.error().Message().starts_with("failed to unmarshal IP bytes: "))
      << badBase64.error().Message();
  auto badIP = UnmarshalJSON("{\"type\":\"\\u000f\",\"value\":\"/w==\"}");
  ASSERT_FALSE(badIP);
  EXPECT_TRUE(badIP.error().Message().starts_with("failed to unmarshal IP data: "))
      << badIP.error().Message();
}

TEST(Keys, SortedByBytes) {
  std::map<std::string, int> m{{"b", 1}, {"\xc3\xa9", 2}, {"A", 3}};
  // The order is that of unsigned bytes: A is 41, b is 62, and the two-byte letter starts with c3.
  // Signed comparison would put that letter first.
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"A", "b", "\xc3\xa9"}));
}

}  // namespace
}  // namespace kyt::types

namespace kyt::types {
namespace {

// With 101 brackets the innermost array is at depth 100, the last one allowed, and 102 brackets
// reach depth 101. The much longer text shows that the limit stops the reading early.
TEST(EnvelopeJSON, DeepNestingRefused) {
  auto envelope = [](int n) {
    return "{\"type\":\"\\n\",\"value\":" + std::string(n, '[') + std::string(n, ']') + "}";
  };
  // The outermost array is at depth 0.
  EXPECT_TRUE(UnmarshalJSON(envelope(101)));
  for (int n : {102, 100000}) {
    SCOPED_TRACE(n);
    auto r = UnmarshalJSON(envelope(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "value nested deeper than 100 levels");
  }
}

TEST(JSONForms, DeepValuesGiveAnErrorInsteadOfRecursing) {
  // The small count is just beyond the limit; the large one would exhaust the stack if any step
  // recursed through the whole value.
  for (int levels : {200, 1000000}) {
    SCOPED_TRACE(levels);
    HostValue v = testing::DeepList(levels, HostValue("x"));
    Type t = testing::DeepListType(levels, kString);
    const std::string error = "{\"error\":\"value nested deeper than 100 levels\"}";
    EXPECT_EQ(JSON(RawData{t, v, std::nullopt}, "c", nullptr), error);
    // The same value is tried under the plain dict type too, so the limit cannot depend on a list
    // type that is as deep as the value.
    EXPECT_EQ(JSON(RawData{Dict, v, std::nullopt}, "c", nullptr), error);
    // JSON returns its error as text, whereas MarshalJSON fails and leaves the caller to handle
    // it.
    auto envelope = MarshalJSON(RawData{Dict, v, std::nullopt});
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error().Message(), "value nested deeper than 100 levels");
    testing::Unchain(v);
  }
}

}  // namespace
}  // namespace kyt::types
