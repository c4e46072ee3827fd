// Wire form, clone, hash, JSON and text form of the upstream link records.
#include <gtest/gtest.h>

#include <functional>

#include "upstream/hash.h"
#include "wire/testing/record_testing.h"

namespace korvat::kyt::upstream::v1 {
namespace {

using ::kyt::testing::Hex;
using ::kyt::testing::ToHex;
using ::kyt::testing::Write;

template <class T>
std::string ReadError(std::string_view hex, T& m) {
  auto s = m.UnmarshalVT(Hex(hex));
  return s ? "" : s.error().Message();
}

TEST(UpstreamWriter, Vectors) {
  UpstreamConfig c;
  c.AssetZrk = "a";
  c.Incognito = true;
  c.Creds = std::make_unique<ServiceAccountCredentials>();
  c.Creds->Token = "t";
  c.ApiProxy = "p";
  EXPECT_EQ(Write(c), "0A 01 61 20 01 2A 03 3A 01 74 32 01 70");
  EXPECT_EQ(c.SizeVT(), 13u);

  UpstreamConfig empty;
  EXPECT_EQ(Write(empty), "");
  empty.Creds = std::make_unique<ServiceAccountCredentials>();
  EXPECT_EQ(Write(empty), "2A 00");

  ServiceAccountCredentials all;
  all.Zrk = "1";
  all.ParentZrk = "2";
  all.PrivateKey = "3";
  all.Certificate = "4";
  all.ApiEndpoint = "5";
  all.ScopeZrk = "6";
  all.Token = "7";
  EXPECT_EQ(Write(all), "0A 01 31 12 01 32 1A 01 33 22 01 34 2A 01 35 32 01 36 3A 01 37");
}

TEST(UpstreamWriter, BackToFrontFillsTheSizedBuffer) {
  UpstreamConfig c;
  c.SpaceZrk = "s";
  c.ApiEndpoint = "e";
  std::vector<uint8_t> buf(c.SizeVT() + 4, 0xEE);
  auto n = c.MarshalToSizedBufferVT(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, c.SizeVT());
  EXPECT_EQ(ToHex(std::string(buf.begin(), buf.end())), "EE EE EE EE 12 01 73 1A 01 65");
}

struct ReadCase {
  const char* name;
  const char* hex;
  const char* error;  // "" for success
  std::function<void(const UpstreamConfig&)> check;
};

class UpstreamReader : public ::testing::TestWithParam<ReadCase> {};
TEST_P(UpstreamReader, Reads) {
  UpstreamConfig c;
  EXPECT_EQ(ReadError(GetParam().hex, c), GetParam().error);
  if (GetParam().check) GetParam().check(c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpstreamReader,
    ::testing::Values(
        ReadCase{"IncognitoAnyNonZero", "20 02", "",
                 [](const UpstreamConfig& c) { EXPECT_TRUE(c.Incognito); }},
        ReadCase{"IncognitoZero", "20 00", "",
                 [](const UpstreamConfig& c) { EXPECT_FALSE(c.Incognito); }},
        ReadCase{"IncognitoWrongWire", "22 00", "proto: wrong wireType = 2 for field Incognito",
                 nullptr},
        ReadCase{"AssetZrkWrongWire", "08 01", "proto: wrong wireType = 0 for field AssetZrk",
                 nullptr},
        ReadCase{"SpaceZrkWrongWire", "10 01", "proto: wrong wireType = 0 for field SpaceZrk",
                 nullptr},
        ReadCase{"ApiEndpointWrongWire", "18 01", "proto: wrong wireType = 0 for field ApiEndpoint",
                 nullptr},
        ReadCase{"CredsWrongWire", "28 01", "proto: wrong wireType = 0 for field Creds", nullptr},
        ReadCase{"ApiProxyWrongWire", "30 01", "proto: wrong wireType = 0 for field ApiProxy",
                 nullptr},
        ReadCase{"EndGroup", "0C", "proto: UpstreamConfig: wiretype end group for non-group",
                 nullptr},
        ReadCase{"IllegalTag", "00", "proto: UpstreamConfig: illegal tag 0 (wire type 0)", nullptr},
        ReadCase{"CredsMerge", "2A 03 0A 01 61 2A 03 12 01 62", "",
                 [](const UpstreamConfig& c) {
                   ASSERT_TRUE(c.HasCreds());
                   EXPECT_EQ(c.Creds->Zrk, "a");
                   EXPECT_EQ(c.Creds->ParentZrk, "b");
                 }},
        ReadCase{"NestedErrorLeavesEmptyCreds", "2A 02 08 01",
                 "proto: wrong wireType = 0 for field Zrk",
                 [](const UpstreamConfig& c) {
                   ASSERT_TRUE(c.HasCreds());
                   EXPECT_EQ(c.Creds->SizeVT(), 0u);
                 }},
        ReadCase{"NestedEndGroup", "2A 01 0C",
                 "proto: ServiceAccountCredentials: wiretype end group for non-group", nullptr},
        ReadCase{"TokenWrongWire", "2A 02 38 01", "proto: wrong wireType = 0 for field Token",
                 nullptr},
        ReadCase{"LastTextWins", "0A 01 61 0A 01 62", "",
                 [](const UpstreamConfig& c) { EXPECT_EQ(c.AssetZrk, "b"); }},
        ReadCase{"UnknownKept", "3A 01 78 0A 01 61", "",
                 [](const UpstreamConfig& c) {
                   EXPECT_EQ(ToHex(c.unknownFields), "3A 01 78");
                   EXPECT_EQ(ToHex(*c.MarshalVT()), "0A 01 61 3A 01 78");
                 }},
        ReadCase{"CredsPastEnd", "2A 05 0A 01", "unexpected EOF", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpstreamReader, SevenIsTokenInCredentials) {
  ServiceAccountCredentials c;
  ASSERT_TRUE(c.UnmarshalVT(Hex("3A 01 78")));
  EXPECT_EQ(c.Token, "x");
  EXPECT_TRUE(c.unknownFields.empty());
}

TEST(UpstreamClone, DeepCopy) {
  UpstreamConfig c;
  c.ApiEndpoint = "e";
  c.Creds = std::make_unique<ServiceAccountCredentials>();
  c.Creds->Zrk = "z";
  c.Creds->unknownFields = Hex("40 01");
  auto copy = c.CloneVT();
  ASSERT_TRUE(copy->HasCreds());
  EXPECT_NE(copy->Creds.get(), c.Creds.get());
  copy->Creds->Zrk = "other";
  copy->Creds->unknownFields.clear();
  EXPECT_EQ(c.Creds->Zrk, "z");
  EXPECT_EQ(ToHex(c.Creds->unknownFields), "40 01");
  EXPECT_EQ(*c.CloneVT()->MarshalVT(), *c.MarshalVT());
  const UpstreamConfig* missing = nullptr;
  EXPECT_EQ(::kyt::wire::Clone(missing), nullptr);
}

TEST(UpstreamGetters, MissingRecordGivesZeroValues) {
  const auto& d = UpstreamConfig::default_instance();
  EXPECT_FALSE(d.GetIncognito());
  EXPECT_FALSE(d.HasCreds());
  EXPECT_EQ(d.GetCreds().GetToken(), "");
  EXPECT_EQ(d.GetApiProxy(), "");
}

TEST(UpstreamHash, CoversOnlyTheCredentials) {
  UpstreamConfig a, b;
  EXPECT_EQ(::kyt::upstream::Hash(a), ::kyt::upstream::Hash(b));
  a.Creds = std::make_unique<ServiceAccountCredentials>();
  a.Creds->Zrk = "z";
  b.Creds = a.Creds->CloneVT();
  a.ApiEndpoint = "one";
  b.ApiEndpoint = "two";
  b.Incognito = true;
  b.Creds->unknownFields = Hex("40 01");
  EXPECT_EQ(::kyt::upstream::Hash(a), ::kyt::upstream::Hash(b));
  b.Creds->Token = "t";
  EXPECT_NE(::kyt::upstream::Hash(a), ::kyt::upstream::Hash(b));
  UpstreamConfig none, emptyCreds;
  emptyCreds.Creds = std::make_unique<ServiceAccountCredentials>();
  EXPECT_NE(::kyt::upstream::Hash(none), ::kyt::upstream::Hash(emptyCreds));
  // Fields are framed: moving text between neighbouring fields changes the hash.
  UpstreamConfig x, y;
  x.Creds = std::make_unique<ServiceAccountCredentials>();
  y.Creds = std::make_unique<ServiceAccountCredentials>();
  x.Creds->Zrk = "ab";
  y.Creds->Zrk = "a";
  y.Creds->ParentZrk = "b";
  EXPECT_NE(::kyt::upstream::Hash(x), ::kyt::upstream::Hash(y));
}

TEST(UpstreamDescriptor, PathsAndSharedBytes) {
  auto [a, pa] = UpstreamConfig::Descriptor();
  auto [b, pb] = ServiceAccountCredentials::Descriptor();
  auto [c, pc] = ExchangeExternalTokenResponse::Descriptor();
  EXPECT_EQ(pa, std::vector<int>{0});
  EXPECT_EQ(pb, std::vector<int>{1});
  EXPECT_EQ(pc, std::vector<int>{15});
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&a, &c);
  EXPECT_TRUE(::kyt::wire::HasMessageType("korvat.kyt.upstream.v1.AgentInfo.LabelsEntry"));
}

TEST(UpstreamJSON, SnakeCaseNestedCreds) {
  UpstreamConfig c;
  c.AssetZrk = "a";
  c.Incognito = true;
  c.Creds = std::make_unique<ServiceAccountCredentials>();
  c.Creds->ScopeZrk = "s";
  EXPECT_EQ(*c.MarshalJSON(), R"({"asset_zrk":"a","incognito":true,"creds":{"scope_zrk":"s"}})");
  UpstreamConfig back;
  ASSERT_TRUE(back.UnmarshalJSON(*c.MarshalJSON()));
  EXPECT_EQ(*back.MarshalVT(), *c.MarshalVT());
}

TEST(UpstreamText, KeyAndTokenRedacted) {
  UpstreamConfig c;
  c.ApiEndpoint = "https://api";
  c.Creds = std::make_unique<ServiceAccountCredentials>();
  c.Creds->Zrk = "//svc/1";
  c.Creds->PrivateKey = "-----BEGIN EC PRIVATE KEY-----";
  c.Creds->Token = "bearer-xyz";
  std::string text = c.String();
  EXPECT_NE(text.find("//svc/1"), std::string::npos) << text;
  EXPECT_NE(text.find("https://api"), std::string::npos) << text;
  EXPECT_EQ(text.find("BEGIN EC"), std::string::npos) << text;
  EXPECT_EQ(text.find("bearer-xyz"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvat::kyt::upstream::v1
