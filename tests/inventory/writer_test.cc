// Writer, size and clone of the inventory records.
#include <gtest/gtest.h>

#include <functional>

#include "inventory/inventory.kyt.h"
#include "wire/testing/record_testing.h"

namespace tarvoln::providers::v1 {
namespace {

using kyt::testing::Hex;
using kyt::testing::ToHex;
using kyt::testing::Write;

using kyt::testing::WriterCase;

// Each case pairs a function that fills one record and writes it with the hex text of the bytes it
// must give. One test body serves all the cases, so a further rule of the writer needs only a
// further case.
class InventoryWriter : public ::testing::TestWithParam<WriterCase> {};
TEST_P(InventoryWriter, WritesExactBytes) {
  // The wanted text passes through Hex and ToHex, so it is compared in the form ToHex gives,
  // however the case lays it out.
  EXPECT_EQ(GetParam().write(), ToHex(Hex(GetParam().want)));
}

// The bytes are protobuf wire format. A tag is the field number times 8 plus the wire type, itself
// a varint: 12 is field 2 with a length, 18 is field 3 as a number, and F8 01 is 120 + 128 = 248,
// field 31. The case name ends the test name, so gtest needs it to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, InventoryWriter,
    ::testing::Values(
        WriterCase{"HostPortId",
                   [] {
                     Config c;
                     c.Host = "h";
                     // 830 is 6 * 128 + 62, so the varint is 62 with the continuation bit set, BE,
                     // and then 06.
                     c.Port = 830;
                     c.Id = 1;
                     return Write(c);
                   },
                   "12 01 68 18 BE 06 28 01"},
        WriterCase{"NegativePort",
                   [] {
                     Config c;
                     // A negative number goes out as its 64-bit two's complement, which takes ten
                     // bytes: nine of seven bits make 63, and the closing 01 is the last bit.
                     c.Port = -1;
                     return Write(c);
                   },
                   "18 FF FF FF FF FF FF FF FF FF 01"},
        WriterCase{"NegativeState",
                   [] {
                     Asset a;
                     // An enum is written by its number with the same widening to 64 bits as the
                     // port.
                     a.State = static_cast<State>(-1);
                     return Write(a);
                   },
                   "28 FF FF FF FF FF FF FF FF FF 01"},
        WriterCase{"NegativeSeconds",
                   [] {
                     Time t;
                     t.Seconds = -1;
                     return Write(t);
                   },
                   "08 FF FF FF FF FF FF FF FF FF 01"},
        WriterCase{"LargestId",
                   [] {
                     Config c;
                     // The largest unsigned 32-bit value stops at five bytes: four groups of seven
                     // set bits make 28, and 0F holds the other four.
                     c.Id = 4294967295u;
                     return Write(c);
                   },
                   "28 FF FF FF FF 0F"},
        WriterCase{"DelayDiscovery",
                   [] {
                     Config c;
                     // A bool takes space only when true; the case after this one leaves it false
                     // and expects no bytes at all.
                     c.DelayDiscovery = true;
                     return Write(c);
                   },
                   "F8 01 01"},
        WriterCase{"DelayDiscoveryFalse", [] { return Write(Config{}); }, ""},
        WriterCase{"BackendAfterHost",
                   [] {
                     Config c;
                     c.Host = "h";
                     c.Backend = ProviderType::SSH;
                     return Write(c);
                   },
                   "12 01 68 E0 01 03"},
        WriterCase{"LabelWithEmptyValue",
                   [] {
                     Asset a;
                     // A map entry is a small message that writes its key and value even when they
                     // are empty. Here 0A 01 61 is the key and 12 00 the value, five bytes in all.
                     a.Labels["a"] = "";
                     return Write(a);
                   },
                   "92 01 05 0A 01 61 12 00"},
        WriterCase{"IdDetectorEmptyString",
                   [] {
                     Asset a;
                     // An empty element of a list still gets its tag and a zero length. Dropping
                     // it would move "x" to the first place on reading.
                     a.IdDetector = {"", "x"};
                     return Write(a);
                   },
                   "FA 01 00 FA 01 01 78"},
        WriterCase{"Category",
                   [] {
                     Asset a;
                     a.Category = AssetCategory::CATEGORY_CICD;
                     return Write(a);
                   },
                   "80 02 01"},
        WriterCase{"CredentialsAbsentValue",
                   [] {
                     InventorySpec s;
                     // A null record in a map is written as an empty one, 12 00, so the key is not
                     // lost.
                     s.Credentials["k"] = nullptr;
                     return Write(s);
                   },
                   "12 05 0A 01 6B 12 00"},
        WriterCase{"EmptyStatus",
                   [] {
                     Inventory i;
                     // The pointer carries presence: a record that is set but empty gives a tag
                     // and length 0, while a null pointer, as in the next case, gives nothing.
                     i.Status = std::make_unique<InventoryStatus>();
                     return Write(i);
                   },
                   "1A 00"},
        WriterCase{"AbsentStatus", [] { return Write(Inventory{}); }, ""},
        WriterCase{"EmptySudo",
                   [] {
                     Config c;
                     c.Sudo = std::make_unique<Sudo>();
                     return Write(c);
                   },
                   "AA 01 00"},
        WriterCase{"AbsentConnection",
                   [] {
                     Asset a;
                     // A null in a list also becomes an empty record, which keeps the positions of
                     // its neighbours.
                     a.Connections.push_back(nullptr);
                     return Write(a);
                   },
                   "8A 01 00"},
        WriterCase{"OnlyUnknown",
                   [] {
                     Asset a;
                     a.unknownFields = Hex("08 01");
                     return Write(a);
                   },
                   "08 01"},
        WriterCase{"UnknownAfterHigherFields",
                   [] {
                     Asset a;
                     a.TraceId = "t";
                     // Unknown bytes are copied out as they are, after the known fields, even
                     // where their number is lower: 08 is field 1, while TraceId is field 38.
                     a.unknownFields = Hex("08 01");
                     return Write(a);
                   },
                   "B2 02 01 74 08 01"},
        WriterCase{"OwnerReferenceApiVersionLast",
                   [] {
                     OwnerReference o;
                     // Fields go out by number and not by order of assignment: Kind is 1, Uid is 4
                     // and ApiVersion is 5.
                     o.ApiVersion = "v";
                     o.Kind = "k";
                     o.Uid = "u";
                     return Write(o);
                   },
                   "0A 01 6B 22 01 75 2A 01 76"},
        WriterCase{"UpstreamCredentials",
                   [] {
                     InventorySpec s;
                     s.UpstreamCredentials =
                         std::make_unique<::korvat::kyt::upstream::v1::ServiceAccountCredentials>();
                     s.UpstreamCredentials->Zrk = "z";
                     return Write(s);
                   },
                   "82 01 03 0A 01 7A"},
        WriterCase{"ConfigCredential",
                   [] {
                     Config c;
                     auto& cred = c.Credentials.emplace_back(std::make_unique<Credential>());
                     cred->User = "u";
                     // Password is field 21 and needs a two-byte tag, so the credential takes 3 +
                     // 4 = 7 bytes, the length that follows 5A.
                     cred->Password = "p";
                     return Write(c);
                   },
                   "5A 07 1A 01 75 AA 01 01 70"},
        WriterCase{"BranchParentAndDepth",
                   [] {
                     AssetUrlBranch b;
                     b.Depth = 1;
                     b.Parent = std::make_unique<AssetUrlBranch>();
                     b.Parent->Key = "k";
                     b.Values["*"] = nullptr;
                     return Write(b);
                   },
                   "1A 05 0A 01 2A 12 00 A0 01 01 AA 01 03 12 01 6B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InventoryWriter, AbsentRecord) {
  // The pointer needs a type, as a bare nullptr would not say which record is meant.
  const Asset* none = nullptr;
  EXPECT_EQ(kyt::wire::SizeOf(none), 0u);
  EXPECT_EQ(kyt::wire::Clone(none), nullptr);
}

TEST(InventoryWriter, SizedBufferIsFilledFromTheEnd) {
  Asset a;
  a.Name = "n";
  a.Connections.push_back(std::make_unique<Config>());
  a.Connections[0]->Host = "h";
  // The size is exact: 3 bytes for the name, and a two-byte tag, a length and 3 bytes of content
  // for the connection, 9 in all.
  std::vector<uint8_t> buf(a.SizeVT());
  auto n = a.MarshalToSizedBufferVT(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, buf.size());
  EXPECT_EQ(ToHex(std::string(buf.begin(), buf.end())), "1A 01 6E 8A 01 03 12 01 68");
  // Three spare bytes show that MarshalToVT puts the record at the front of a larger buffer. Only
  // the first *m bytes are compared, since the rest is not part of the record.
  std::vector<uint8_t> front(a.SizeVT() + 3, 0);
  auto m = a.MarshalToVT(front);
  ASSERT_TRUE(m);
  EXPECT_EQ(ToHex(std::string(front.begin(), front.begin() + *m)), "1A 01 6E 8A 01 03 12 01 68");
}

TEST(InventoryClone, SharesNothing) {
  Asset a;
  a.Name = "n";
  a.Labels["k"] = "v";
  a.Platform = std::make_unique<Platform>();
  a.Platform->Family = {"os"};
  a.RelatedAssets.push_back(std::make_unique<Asset>());
  a.RelatedAssets.push_back(nullptr);
  auto& c = a.Connections.emplace_back(std::make_unique<Config>());
  c->Credentials.push_back(std::make_unique<Credential>());
  c->Credentials[0]->Secret = "s";
  c->Options["port"] = "830";
  a.unknownFields = Hex("08 01");

  auto copy = a.CloneVT();
  // Each map here has one entry, so the order of entries cannot make the two texts differ.
  EXPECT_EQ(*copy->MarshalVT(), *a.MarshalVT());
  // The changes reach into a map, a list, a nested record and the unknown bytes of the copy.
  // Anything still shared would show up in the checks on the source below.
  copy->Labels["k"] = "w";
  copy->Platform->Family.emplace_back("x");
  copy->Connections[0]->Credentials[0]->Secret[0] = 'X';
  copy->Connections[0]->Options["port"] = "22";
  copy->unknownFields.clear();
  EXPECT_EQ(a.Labels["k"], "v");
  EXPECT_EQ(a.Platform->Family.size(), 1u);
  EXPECT_EQ(a.Connections[0]->Credentials[0]->Secret, "s");
  EXPECT_EQ(a.Connections[0]->Options["port"], "830");
  EXPECT_EQ(ToHex(a.unknownFields), "08 01");
  // Null and empty records look the same on the wire, so the comparison of bytes above cannot tell
  // whether the clone kept the null.
  EXPECT_EQ(copy->RelatedAssets[1], nullptr);
}

TEST(InventoryWriter, MapSizeDoesNotDependOnOrder) {
  Platform p;
  // The entry with an empty key and an empty value must be counted and written too, or the size
  // and the map read back would both be off.
  p.Labels = {{"a", "1"}, {"bb", "22"}, {"", ""}};
  EXPECT_EQ(p.MarshalVT()->size(), p.SizeVT());
  Platform back;
  ASSERT_TRUE(back.UnmarshalVT(*p.MarshalVT()));
  // The maps are compared and not the bytes, which leaves the order of the entries open.
  EXPECT_EQ(back.Labels, p.Labels);
}

}  // namespace
}  // namespace tarvoln::providers::v1
