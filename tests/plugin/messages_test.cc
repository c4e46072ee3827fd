// Byte vectors, sizes, reader errors and clones of the plug-in messages.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "plugin/plugin.kyt.h"
#include "wire/testing/record_testing.h"

namespace tarvoln::providers::v1 {
namespace {

using kyt::testing::Hex;
using kyt::testing::ToHex;
using kyt::testing::Write;

using WriteCase = kyt::testing::WriterCase;

// Holds the plug-in messages to exact protobuf bytes written out as hex. Two tables drive the
// parameterised suites, one for what the writer gives and one for the reader's error texts; the
// plain tests cover sizes, reading, unknown fields, copies, descriptors and getters. Each case
// builds its own message, so cases can be added or reordered freely.
class PluginWrite : public ::testing::TestWithParam<WriteCase> {};

// The wanted text goes through Hex and ToHex first, so both sides are compared in the same hex
// spelling.
TEST_P(PluginWrite, ExactBytes) { EXPECT_EQ(GetParam().write(), ToHex(Hex(GetParam().want))); }

// The function at the end makes each case's name part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Messages, PluginWrite,
    ::testing::Values(WriteCase{"EmptyMessagesWriteNothing",
                                [] {
                                  // The six results are joined, so a single byte from one of these
                                  // messages fails the case.
                                  return Write(ShutdownReq{}) + Write(ShutdownRes{}) +
                                         Write(CollectRes{}) + Write(StoreRes{}) +
                                         Write(HeartbeatRes{}) + Write(DisconnectRes{});
                                },
                                ""},
                      WriteCase{"HasRecordingOnly",
                                [] {
                                  ConnectReq r;
                                  // Field 20 as a varint has the tag 20 * 8 + 0 = 160, which no
                                  // longer fits in seven bits and becomes A0 01; the last 01 is
                                  // the value.
                                  r.HasRecording = true;
                                  return Write(r);
                                },
                                "A0 01 01"},
                      WriteCase{"CallbackServerOnly",
                                [] {
                                  ConnectReq r;
                                  r.CallbackServer = 1;
                                  return Write(r);
                                },
                                "A8 01 01"},
                      WriteCase{"EmptyUpstreamPresent",
                                [] {
                                  ConnectReq r;
                                  // A message field is written when its pointer is set, even with
                                  // nothing inside: tag B2 01 for field 22, then length 0.
                                  r.Upstream =
                                      std::make_unique<korvat::kyt::upstream::v1::UpstreamConfig>();
                                  return Write(r);
                                },
                                "B2 01 00"},
                      WriteCase{"EmptyFeaturesNotWritten",
                                [] {
                                  ConnectReq r;
                                  // An empty value here counts as absent, unlike the empty but set
                                  // message above.
                                  r.Features = "";
                                  return Write(r);
                                },
                                ""},
                      WriteCase{"HeartbeatZero", [] { return Write(HeartbeatReq{}); }, ""},
                      WriteCase{"HeartbeatMax",
                                [] {
                                  HeartbeatReq r;
                                  // All 64 bits set need ten varint bytes: nine FF carry 63 bits
                                  // and the final 01 carries the last one.
                                  r.Interval = std::numeric_limits<uint64_t>::max();
                                  return Write(r);
                                },
                                "08 FF FF FF FF FF FF FF FF FF 01"},
                      WriteCase{"ArgsEmptyAndX",
                                [] {
                                  ParseCLIReq r;
                                  // Elements of a repeated field are written even when empty, or
                                  // the reader would get one argument in place of two.
                                  r.Args = {"", "x"};
                                  return Write(r);
                                },
                                "12 00 12 01 78"},
                      WriteCase{"FlagEmptyKeyAbsentValue",
                                [] {
                                  ParseCLIReq r;
                                  // Inside a map entry both parts are written, whatever they hold:
                                  // 0A 00 for the empty key and 12 00 for the null value, four
                                  // bytes in all.
                                  r.Flags[""] = nullptr;
                                  return Write(r);
                                },
                                "1A 04 0A 00 12 00"},
                      WriteCase{"DataReqArgEmptyKeyAbsentValue",
                                [] {
                                  DataReq r;
                                  r.Args[""] = nullptr;
                                  return Write(r);
                                },
                                "32 04 0A 00 12 00"},
                      WriteCase{"DataResEmptyData",
                                [] {
                                  DataRes r;
                                  r.Data = std::make_unique<kyt::llx::Primitive>();
                                  return Write(r);
                                },
                                "0A 00"},
                      WriteCase{"StoreReqAbsentElement",
                                [] {
                                  StoreReq r;
                                  // A null element goes out as an empty message, so the number of
                                  // elements and their order are kept.
                                  r.Resources.push_back(nullptr);
                                  return Write(r);
                                },
                                "12 00"},
                      WriteCase{"DataReqAllFields",
                                [] {
                                  DataReq r;
                                  // The tags 08, 1A, 22 and 2A are fields 1, 3, 4 and 5; number 2
                                  // is not used by this message.
                                  r.Connection = 2;
                                  r.Resource = "r";
                                  r.ResourceId = "i";
                                  r.Field = "f";
                                  return Write(r);
                                },
                                "08 02 1A 01 72 22 01 69 2A 01 66"},
                      WriteCase{"ResourceDataField",
                                [] {
                                  ResourceData r;
                                  r.Name = "n";
                                  // The entry's length 05 is three bytes for the key (0A 01 6B)
                                  // and two for the empty result (12 00).
                                  r.Fields["k"] = std::make_unique<kyt::llx::Result>();
                                  return Write(r);
                                },
                                "1A 01 6E 2A 05 0A 01 6B 12 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginMessages, Sizes) {
  ConnectReq a;
  a.HasRecording = true;
  // Two bytes of tag and one of value; the sizes in this test must match the bytes the write cases
  // expect.
  EXPECT_EQ(a.SizeVT(), 3u);
  DataReq d;
  d.Args[""] = nullptr;
  // Tag and length take one byte each, and the entry with its empty key and null value takes four.
  EXPECT_EQ(d.SizeVT(), 6u);
  DataRes r;
  r.Data = std::make_unique<kyt::llx::Primitive>();
  EXPECT_EQ(r.SizeVT(), 2u);
  HeartbeatReq h;
  h.Interval = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(h.SizeVT(), 11u);
  StoreReq s;
  s.Resources.push_back(nullptr);
  EXPECT_EQ(s.SizeVT(), 2u);
}

TEST(PluginMessages, UnknownFieldsOfEmptyMessage) {
  HeartbeatRes h;
  // The message knows no field 1, so the bytes are kept as they came and count towards its size
  // and output.
  ASSERT_TRUE(h.UnmarshalVT(Hex("08 05")).has_value());
  EXPECT_EQ(h.SizeVT(), 2u);
  EXPECT_EQ(Write(h), "08 05");
  auto c = h.CloneVT();
  EXPECT_EQ(c->unknownFields, h.unknownFields);
  // Changing the copy must leave the original at its two bytes.
  c->unknownFields += "x";
  EXPECT_EQ(h.unknownFields.size(), 2u);
}

TEST(PluginMessages, ReadBack) {
  HeartbeatReq h;
  ASSERT_TRUE(h.UnmarshalVT(Hex("08 FF FF FF FF FF FF FF FF FF 01")).has_value());
  EXPECT_EQ(h.Interval, std::numeric_limits<uint64_t>::max());

  ParseCLIReq p;
  ASSERT_TRUE(p.UnmarshalVT(Hex("12 00 12 01 78")).has_value());
  EXPECT_EQ(p.Args, (std::vector<std::string>{"", "x"}));

  ParseCLIReq f;
  // These are the bytes written for a null value, so a null flag comes back as an empty object and
  // not as null.
  ASSERT_TRUE(f.UnmarshalVT(Hex("1A 04 0A 00 12 00")).has_value());
  ASSERT_EQ(f.Flags.count(""), 1u);
  EXPECT_NE(f.Flags[""], nullptr);  // present and empty

  DataReq e;
  // Three entries give two keys: "a" without a value, then a value without a key, which lands
  // under "", then an empty entry, which also means "".
  ASSERT_TRUE(e.UnmarshalVT(Hex("32 03 0A 01 61 32 04 12 02 0A 00 32 00")).has_value());
  ASSERT_EQ(e.Args.size(), 2u);
  EXPECT_EQ(e.Args["a"], nullptr);  // key only
  EXPECT_EQ(e.Args[""], nullptr);   // the later empty entry replaced the value-only one

  DataReq twice;
  // The same key twice: the second entry replaces the first, so the type is 02 and not 01.
  ASSERT_TRUE(twice.UnmarshalVT(Hex("32 08 0A 01 61 12 03 0A 01 01 32 08 0A 01 61 12 03 0A 01 02"))
                  .has_value());
  EXPECT_EQ(twice.Args["a"]->Type, "\x02");

  DataRes merged;
  // A single message field that comes twice is merged, unlike a map entry: the first part sets the
  // type, the second only adds the value.
  ASSERT_TRUE(merged.UnmarshalVT(Hex("0A 03 0A 01 07 0A 03 12 01 41")).has_value());
  EXPECT_EQ(merged.Data->Type, "\x07");
  EXPECT_EQ(merged.Data->Value, "A");

  ConnectReq feats;
  // The later value replaces the earlier one; the two are not joined to 01 02 03.
  ASSERT_TRUE(feats.UnmarshalVT(Hex("12 02 01 02 12 01 03")).has_value());
  EXPECT_EQ(feats.Features, "\x03");

  DataReq conn;
  // The varint is 0x10 shifted left by 28, which is 2^32; its low 32 bits are zero, and those are
  // what the connection keeps.
  ASSERT_TRUE(conn.UnmarshalVT(Hex("08 80 80 80 80 10")).has_value());
  EXPECT_EQ(conn.Connection, 0u);
  ConnectReq rec;
  // The same 2^32 must read as true, so the bool is tested on the full 64-bit value before
  // anything is cut off.
  ASSERT_TRUE(rec.UnmarshalVT(Hex("A0 01 80 80 80 80 10")).has_value());
  EXPECT_TRUE(rec.HasRecording);
  ConnectReq rec2;
  ASSERT_TRUE(rec2.UnmarshalVT(Hex("A0 01 02")).has_value());
  EXPECT_TRUE(rec2.HasRecording);

  StoreReq s;
  // An element read from the wire is an object even when empty, so a null element does not survive
  // writing and reading.
  ASSERT_TRUE(s.UnmarshalVT(Hex("12 00")).has_value());
  ASSERT_EQ(s.Resources.size(), 1u);
  EXPECT_NE(s.Resources[0], nullptr);

  // Field 2 of a DataReq is unknown and goes back after the args.
  DataReq u;
  ASSERT_TRUE(u.UnmarshalVT(Hex("10 07 32 05 0A 01 61 12 00")).has_value());
  EXPECT_EQ(Write(u), "32 05 0A 01 61 12 00 10 07");

  // A field 3 inside an entry is skipped.
  DataReq skip;
  ASSERT_TRUE(skip.UnmarshalVT(Hex("32 05 18 01 0A 01 62")).has_value());
  EXPECT_EQ(skip.Args.count("b"), 1u);
  // The skipped field is dropped, not kept as the message's own unknown fields are, and the
  // missing value is written as 12 00, so the entry is again five bytes long.
  EXPECT_EQ(Write(skip), "32 05 0A 01 62 12 00");
}

struct ErrCase {
  const char* name;
  std::function<kyt::Status(std::string_view)> read;
  const char* bytes;
  const char* want;
};

// Hides the message type behind one function type, so a single table can hold cases for different
// messages. Each call reads into a new message.
template <class T>
std::function<kyt::Status(std::string_view)> Reader() {
  return [](std::string_view b) {
    T m;
    return m.UnmarshalVT(b);
  };
}

class PluginReadErrors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(PluginReadErrors, Text) {
  auto s = GetParam().read(Hex(GetParam().bytes));
  // This must stop the test on success, since there is an error to read only after a failure.
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), GetParam().want);
}

// A tag is the field number times 8 plus the wire type: 0C is field 1 with type 4, 02 is field 0,
// 28 is field 5 with type 0. In EntryKeyPastEntry the buffer does hold the five key bytes, but the
// entry ends after three, so the key must be checked against the entry's end. Overflow has eleven
// varint bytes, one more than 64 bits can need. A nested error names the inner message, here
// Asset.
INSTANTIATE_TEST_SUITE_P(
    Messages, PluginReadErrors,
    ::testing::Values(ErrCase{"EndGroup", Reader<DataReq>(), "0C",
                              "proto: DataReq: wiretype end group for non-group"},
                      ErrCase{"IllegalTag", Reader<DataReq>(), "02",
                              "proto: DataReq: illegal tag 0 (wire type 2)"},
                      ErrCase{"FieldWireType0", Reader<DataReq>(), "28 00",
                              "proto: wrong wireType = 0 for field Field"},
                      ErrCase{"HasRecordingWireType2", Reader<ConnectReq>(), "A2 01 00",
                              "proto: wrong wireType = 2 for field HasRecording"},
                      ErrCase{"ResourceIdWireType0", Reader<DataReq>(), "20 00",
                              "proto: wrong wireType = 0 for field ResourceId"},
                      ErrCase{"EntryKeyPastEntry", Reader<DataReq>(),
                              "32 03 0A 05 61 61 61 61 61 61", "unexpected EOF"},
                      ErrCase{"Truncated", Reader<ParseCLIReq>(), "0A 05 61", "unexpected EOF"},
                      ErrCase{"Overflow", Reader<HeartbeatReq>(),
                              "08 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
                      ErrCase{"NestedAssetError", Reader<ParseCLIRes>(), "0A 01 0C",
                              "proto: Asset: wiretype end group for non-group"},
                      ErrCase{"IllegalWireTypeUnknown", Reader<StoreRes>(), "0E",
                              "proto: illegal wireType 6"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginMessages, CloneIsIndependent) {
  StoreReq s;
  s.Connection = 4;
  // A null element must stay null in the copy and not turn into an empty object.
  s.Resources.push_back(nullptr);
  auto rd = std::make_unique<ResourceData>();
  rd->Name = "n";
  rd->Fields["f"] = std::make_unique<kyt::llx::Result>();
  rd->Fields["f"]->Error = "e";
  s.Resources.push_back(std::move(rd));
  auto c = s.CloneVT();
  ASSERT_EQ(c->Resources.size(), 2u);
  EXPECT_EQ(c->Resources[0], nullptr);
  // Edits go both ways, first to the copy and then to the source, so a nested object or map shared
  // between the two would show up on either side.
  c->Resources[1]->Fields["f"]->Error = "changed";
  c->Resources[1]->Name = "m";
  EXPECT_EQ(s.Resources[1]->Fields["f"]->Error, "e");
  EXPECT_EQ(s.Resources[1]->Name, "n");
  s.Resources[1]->Fields.clear();
  EXPECT_EQ(c->Resources[1]->Fields.size(), 1u);
  // The second element is 0x13 = 19 bytes: three for the name, two to open the entry and 14 inside
  // it, of which seven are the text "changed".
  EXPECT_EQ(Write(*c),
            "08 04 12 00 12 13 1A 01 6D 2A 0E 0A 01 66 12 09 12 07 63 68 61 6E 67 65 64");
}

TEST(PluginMessages, DescriptorPaths) {
  auto [bytes, path] = ParseCLIReq::Descriptor();
  // The path is the message's position among the messages of its file, so inserting or moving one
  // there changes these numbers.
  EXPECT_EQ(path, std::vector<int>{0});
  EXPECT_EQ(DisconnectRes::Descriptor().second, std::vector<int>{15});
  // Comparing addresses works only while the descriptor hands out a reference to the bytes; a copy
  // would have its own address.
  EXPECT_EQ(&DataRes::Descriptor().first, &bytes);  // compressed once, shared
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);  // gzip
}

TEST(PluginMessages, AbsentGettersAreZero) {
  // The default instance has nothing set, so the getters must give zero or empty values without
  // relying on a nested object being there.
  const ConnectReq& c = ConnectReq::default_instance();
  EXPECT_FALSE(c.GetHasRecording());
  EXPECT_EQ(c.GetCallbackServer(), 0u);
  EXPECT_FALSE(c.HasUpstream());
  EXPECT_TRUE(c.GetFeatures().empty());
  EXPECT_EQ(DataReq::default_instance().GetResourceId(), "");
  EXPECT_TRUE(ResourceData::default_instance().GetFields().empty());
  EXPECT_EQ(HeartbeatReq::default_instance().GetInterval(), 0u);
}

}  // namespace
}  // namespace tarvoln::providers::v1
