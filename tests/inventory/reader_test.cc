// Reader of the inventory records: merging, map entries, unknown fields and the error texts.
#include <gtest/gtest.h>

#include <functional>

#include "inventory/inventory.kyt.h"
#include "wire/testing/record_testing.h"

namespace tarvoln::providers::v1 {
namespace {

using kyt::testing::Hex;
using kyt::testing::ToHex;

// Returns an empty text on success, so a case that expects no error is written with an empty
// wanted text. A new record is read into on every call, so cases cannot affect one another.
template <class T>
std::string ReadError(std::string_view hex) {
  T m;
  auto s = m.UnmarshalVT(Hex(hex));
  return s ? "" : s.error().Message();
}

struct ErrorCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Hides the record type behind a function, so reads of Asset, Config and other records fit in
  // one table.
  std::function<std::string()> read;
  const char* want;
};

class InventoryReaderErrors : public ::testing::TestWithParam<ErrorCase> {};
// The texts are compared in full, so a change of wording in the reader has to be matched in the
// table. To read the inputs: a tag is the field number times 8 plus the wire type, so 0C is field
// 1 with type 4 and 4E is field 9 with type 6.
TEST_P(InventoryReaderErrors, FailsWithFixedText) { EXPECT_EQ(GetParam().read(), GetParam().want); }

// Similar inputs fail differently. 8A announces another byte that does not come, while ten FF
// bytes overflow even at the end of the input. The length FF FF FF FF 0F is 2^32 - 1, negative as
// a signed 32-bit number; the tag F8 FF FF FF 7F becomes field -1 in the same way. Type 6 is a
// wrong type on declared field 1 but an illegal one on field 9. An end group is worded differently
// in a record and in a map entry, and a nested failure is reported with the inner record's text.
INSTANTIATE_TEST_SUITE_P(
    Records, InventoryReaderErrors,
    ::testing::Values(
        ErrorCase{"CutTag", [] { return ReadError<Asset>("8A"); }, "unexpected EOF"},
        ErrorCase{"Overflow", [] { return ReadError<Asset>("28 FF FF FF FF FF FF FF FF FF FF"); },
                  "proto: integer overflow"},
        ErrorCase{"OverflowAtEnd", [] { return ReadError<Asset>("FF FF FF FF FF FF FF FF FF FF"); },
                  "proto: integer overflow"},
        ErrorCase{"IllegalTag", [] { return ReadError<Asset>("02"); },
                  "proto: Asset: illegal tag 0 (wire type 2)"},
        ErrorCase{"EndGroup", [] { return ReadError<Config>("0C"); },
                  "proto: Config: wiretype end group for non-group"},
        ErrorCase{"IdWire", [] { return ReadError<Asset>("08 00"); },
                  "proto: wrong wireType = 0 for field Id"},
        ErrorCase{"StateWire", [] { return ReadError<Asset>("2A 00"); },
                  "proto: wrong wireType = 2 for field State"},
        ErrorCase{"PlatformIdsWire", [] { return ReadError<Asset>("20 00"); },
                  "proto: wrong wireType = 0 for field PlatformIds"},
        ErrorCase{"ZrkWire", [] { return ReadError<Asset>("10 00"); },
                  "proto: wrong wireType = 0 for field Zrk"},
        ErrorCase{"ApiVersionWire", [] { return ReadError<OwnerReference>("28 00"); },
                  "proto: wrong wireType = 0 for field ApiVersion"},
        ErrorCase{"OwnerReferencesWire", [] { return ReadError<ObjectMeta>("68 00"); },
                  "proto: wrong wireType = 0 for field OwnerReferences"},
        ErrorCase{"ParentConnectionIdWire", [] { return ReadError<Config>("F2 01 00"); },
                  "proto: wrong wireType = 2 for field ParentConnectionId"},
        ErrorCase{"UpstreamCredentialsWire", [] { return ReadError<InventorySpec>("80 01 00"); },
                  "proto: wrong wireType = 0 for field UpstreamCredentials"},
        ErrorCase{"IllegalWireTypeUnknown", [] { return ReadError<Asset>("4E"); },
                  "proto: illegal wireType 6"},
        ErrorCase{"WireType6OnDeclared", [] { return ReadError<Asset>("0E"); },
                  "proto: wrong wireType = 6 for field Id"},
        ErrorCase{"StringPastEnd", [] { return ReadError<Asset>("0A 05 61"); }, "unexpected EOF"},
        ErrorCase{"NegativeLength", [] { return ReadError<Asset>("0A FF FF FF FF 0F"); },
                  "proto: negative length found during unmarshaling"},
        ErrorCase{"KeyPastEntry", [] { return ReadError<Asset>("92 01 02 0A 05 61 61 61"); },
                  "unexpected EOF"},
        ErrorCase{"EndGroupInEntry", [] { return ReadError<Asset>("92 01 01 1C"); },
                  "proto: unexpected end of group"},
        ErrorCase{"EmptyCredentialInConnection", [] { return ReadError<Asset>("8A 01 02 5A 00"); },
                  ""},
        ErrorCase{"NestedCredentialError", [] { return ReadError<Config>("5A 02 08 00"); },
                  "proto: wrong wireType = 0 for field SecretId"},
        ErrorCase{"NestedSudoError", [] { return ReadError<Asset>("8A 01 04 AA 01 01 0C"); },
                  "proto: Sudo: wiretype end group for non-group"},
        ErrorCase{"NegativeFieldNumber", [] { return ReadError<Asset>("F8 FF FF FF 7F 00"); },
                  "proto: Asset: illegal tag -1 (wire type 0)"},
        ErrorCase{"GroupNotClosed", [] { return ReadError<Asset>("4B 08 01"); }, "unexpected EOF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading adds to what the record already holds and does not reset it first.
TEST(InventoryReader, EmptyInputChangesNothing) {
  Asset a;
  a.Name = "n";
  ASSERT_TRUE(a.UnmarshalVT(""));
  EXPECT_EQ(a.Name, "n");
}

TEST(InventoryReader, ValuesAndMerging) {
  Asset a;
  // state 99; two platform fields merge; two ids keep the last; two connections.
  ASSERT_TRUE(a.UnmarshalVT(
      Hex("28 63 32 03 0A 01 61 32 03 1A 01 62 0A 01 31 0A 01 32 8A 01 00 8A 01 02 12 00")));
  EXPECT_EQ(static_cast<int>(a.State), 99);
  ASSERT_TRUE(a.Platform);
  // The two payloads for field 6 set different members of one Platform, so the second does not
  // replace the first.
  EXPECT_EQ(a.Platform->Name, "a");
  EXPECT_EQ(a.Platform->Arch, "b");
  EXPECT_EQ(a.Id, "2");
  EXPECT_EQ(a.Connections.size(), 2u);
  Config c;
  // 40 02 is field 8 with the value 2: a bool is true for this nonzero number too, not just for 1.
  ASSERT_TRUE(c.UnmarshalVT(Hex("40 02")));
  EXPECT_TRUE(c.Insecure);
}

TEST(InventoryReader, MapEntries) {
  Asset a;
  // no value; empty entry; later entry replaces; field 3 in an entry is dropped.
  ASSERT_TRUE(a.UnmarshalVT(Hex(
      "92 01 03 0A 01 6B  92 01 00  92 01 06 0A 01 6A 12 01 31  92 01 08 0A 01 6A 18 05 12 01 32")));
  // The size is checked first because operator[] below would add an absent key and hide that it
  // was not read.
  EXPECT_EQ(a.Labels.size(), 3u);
  EXPECT_EQ(a.Labels["k"], "");
  EXPECT_EQ(a.Labels[""], "");
  EXPECT_EQ(a.Labels["j"], "2");
  // The dropped field 3 belonged to a map entry; unknown fields of the record itself are kept.
  EXPECT_TRUE(a.unknownFields.empty());

  AssetUrlBranch b;
  // An entry without a value leaves a null pointer under its key, while 12 00, a value of length
  // 0, makes an empty record.
  ASSERT_TRUE(b.UnmarshalVT(Hex("1A 03 0A 01 61  1A 05 0A 01 62 12 00")));
  // count() has to come before operator[], which would itself insert a null under "a".
  ASSERT_EQ(b.Values.count("a"), 1u);
  EXPECT_EQ(b.Values["a"], nullptr);
  ASSERT_NE(b.Values["b"], nullptr);
  EXPECT_EQ(b.Values["b"]->SizeVT(), 0u);
}

TEST(InventoryReader, UnknownFieldsKeptByteForByte) {
  // The tag 98 06 is 792, which is field 99 with type 0. F3 01 opens group 30, 0B and 0C open and
  // close group 1 inside it, and F4 01 closes group 30.
  Asset a;
  // field 99 varint, then a group of field 30 holding a nested group.
  std::string unknown = "98 06 01 F3 01 0B 08 01 0C F4 01";
  ASSERT_TRUE(a.UnmarshalVT(Hex(unknown + " 0A 01 69")));
  EXPECT_EQ(ToHex(a.unknownFields), ToHex(Hex(unknown)));
  // The unknown bytes came first in the input but are written after the declared id.
  EXPECT_EQ(ToHex(*a.MarshalVT()), ToHex(Hex("0A 01 69 " + unknown)));

  // Neither field 1 nor field 2 is declared in this record, so the whole input ends up in
  // unknownFields.
  InventoryStatus st;
  ASSERT_TRUE(st.UnmarshalVT(Hex("08 01 12 01 61")));
  EXPECT_EQ(ToHex(st.unknownFields), "08 01 12 01 61");

  // Field numbers at and above the protocol's largest are unknown like any other.
  for (const char* field : {"F8 FF FF FF 0F 01", "F8 FF FF FF 1F 01"}) {
    // F8 FF FF FF 0F is 2^32 - 8 and gives field 536870911; with 1F as the last byte it is 2^33 -
    // 8 and gives field 1073741823. Both are still positive, unlike the tag in the error table
    // that becomes -1.
    Asset big;
    ASSERT_TRUE(big.UnmarshalVT(Hex(field))) << field;
    EXPECT_EQ(ToHex(big.unknownFields), ToHex(Hex(field)));
  }
}

TEST(InventoryReader, NestedOtherSchemas) {
  InventorySpec s;
  // 82 01 is field 16, whose payload sets the token. The second part is a map entry with key k and
  // a credential with user u. The last, 10 09 inside field 3, sets the vault type to 9, which is
  // Memory.
  ASSERT_TRUE(s.UnmarshalVT(Hex("82 01 03 3A 01 74  12 08 0A 01 6B 12 03 1A 01 75  1A 02 10 09")));
  ASSERT_TRUE(s.UpstreamCredentials);
  EXPECT_EQ(s.UpstreamCredentials->Token, "t");
  ASSERT_TRUE(s.Credentials["k"]);
  EXPECT_EQ(s.Credentials["k"]->User, "u");
  ASSERT_TRUE(s.Vault);
  EXPECT_EQ(s.Vault->Type, VaultType::Memory);
}

// The second input replaces the id and the label k but appends to PlatformIds, so the order x, y
// must come out whether the bytes arrive in one read or two.
TEST(InventoryReader, ConcatenationEqualsSequentialReads) {
  std::string a = Hex("0A 01 61 22 01 78 92 01 06 0A 01 6B 12 01 31");
  std::string b = Hex("0A 01 62 22 01 79 92 01 06 0A 01 6B 12 01 32");
  Asset one, two;
  ASSERT_TRUE(one.UnmarshalVT(a + b));
  ASSERT_TRUE(two.UnmarshalVT(a));
  ASSERT_TRUE(two.UnmarshalVT(b));
  EXPECT_EQ(*one.MarshalVT(), *two.MarshalVT());
  EXPECT_EQ(one.PlatformIds, (std::vector<std::string>{"x", "y"}));
}

TEST(InventoryReader, DeepNestingIsBounded) {
  std::string enc;
  // Builds the message from the inside out: each round wraps the bytes so far as a related asset
  // of a new outer asset, giving 200 levels.
  for (int i = 0; i < 200; ++i) {
    std::string len;
    // Writes the length as a varint, seven bits at a time, lowest first. A length of 126 fits in
    // one byte; the next one, 129, becomes 81 01.
    for (uint64_t n = enc.size();; n >>= 7) {
      if (n < 0x80) {
        len += static_cast<char>(n);
        break;
      }
      len += static_cast<char>((n & 0x7F) | 0x80);
    }
    enc = "\x8A\x02" + len + enc;  // related_assets
  }
  Asset a;
  auto s = a.UnmarshalVT(enc);
  ASSERT_FALSE(s);
  // Looks for one word and not the full text. The failure must come from the depth limit, since
  // the lengths themselves are consistent.
  EXPECT_NE(s.error().Message().find("nested"), std::string::npos) << s.error().Message();
}

}  // namespace
}  // namespace tarvoln::providers::v1
