// Wire form, clone and text form of the secret-store records.
#include <gtest/gtest.h>

#include <functional>

#include "vault/vault.kyt.h"
#include "wire/testing/record_testing.h"

namespace tarvoln::providers::v1 {
namespace {

using kyt::testing::Hex;
using kyt::testing::ToHex;
using kyt::testing::Write;

using kyt::testing::WriterCase;

class VaultWriter : public ::testing::TestWithParam<WriterCase> {};
// The expected hex goes through Hex and back through ToHex, so both sides have the same spelling
// whatever spacing a row uses.
TEST_P(VaultWriter, WritesExactBytes) {
  EXPECT_EQ(GetParam().write(), ToHex(Hex(GetParam().want)));
}

// A tag is the field number times 8 plus the wire type, written as a varint. SecretId is field 1
// with wire type 2, giving 0A, while Env is field 24: 24 * 8 + 2 = 194, which needs two bytes, C2
// 01. Fields at their zero value are left out, so an empty Credential writes nothing. Map entries
// differ: an empty option value is still written as 12 00, which makes the entry 3 + 2 = 5 bytes
// long.
INSTANTIATE_TEST_SUITE_P(
    Records, VaultWriter,
    ::testing::Values(
        WriterCase{"EmptyCredential", [] { return Write(Credential{}); }, ""},
        WriterCase{
            "CredentialAllFields",
            [] {
              Credential c;
              c.SecretId = "i";
              c.Type = CredentialType::password;
              c.User = "u";
              c.Secret = "s";
              c.Password = "p";
              c.PrivateKey = "k";
              c.PrivateKeyPath = "f";
              c.Env = "e";
              return Write(c);
            },
            "0A 01 69 10 01 1A 01 75 22 01 73 AA 01 01 70 B2 01 01 6B BA 01 01 66 C2 01 01 65"},
        WriterCase{"NegativeType",
                   [] {
                     Credential c;
                     // A negative enum is sign-extended to 64 bits before it is written, so -1
                     // takes ten varint bytes, nine FF and a final 01, and not the five that 32
                     // bits would need.
                     c.Type = static_cast<CredentialType>(-1);
                     return Write(c);
                   },
                   "10 FF FF FF FF FF FF FF FF FF 01"},
        WriterCase{"SecretAllFields",
                   [] {
                     Secret s;
                     s.Key = "k";
                     s.Label = "l";
                     // The length is passed explicitly because the first byte is NUL; built from
                     // the bare literal, the string would be empty and the field would vanish from
                     // the output.
                     s.Data = std::string("\0\1", 2);
                     s.Encoding = SecretEncoding::encoding_binary;
                     return Write(s);
                   },
                   "0A 01 6B 12 01 6C 1A 02 00 01 20 03"},
        WriterCase{"OptionWithEmptyValue",
                   [] {
                     VaultConfiguration v;
                     v.Options["a"] = "";
                     return Write(v);
                   },
                   "1A 05 0A 01 61 12 00"},
        WriterCase{"VaultConfiguration",
                   [] {
                     VaultConfiguration v;
                     v.Name = "n";
                     v.Type = VaultType::Memory;
                     return Write(v);
                   },
                   "0A 01 6E 10 09"},
        WriterCase{"SecretIDAndVaultInfo",
                   [] {
                     SecretID id;
                     id.Key = "k";
                     VaultInfo info;
                     info.Name = "n";
                     // Two records are written separately and their hex joined with a space,
                     // matching the separator ToHex puts between bytes.
                     return Write(id) + " " + Write(info);
                   },
                   "0A 01 6B 0A 01 6E"},
        WriterCase{"UnknownAfterKnown",
                   [] {
                     Credential c;
                     c.Env = "e";
                     // 28 01 is field 5 as a varint. It must follow Env although 5 is lower than
                     // 24: unknown bytes are appended after the known fields, not sorted in among
                     // them.
                     c.unknownFields = Hex("28 01");
                     return Write(c);
                   },
                   "C2 01 01 65 28 01"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads `hex` into a new record of type T and returns the error text, or "" on success.
template <class T>
std::string ReadError(std::string_view hex) {
  T m;
  auto s = m.UnmarshalVT(Hex(hex));
  return s ? "" : s.error().Message();
}

// The reader is held as a callable, so rows for different record types fit in one table, each
// lambda fixing its own type.
struct ReaderErrorCase {
  const char* name;
  std::function<std::string()> read;
  const char* want;
};

class VaultReaderErrors : public ::testing::TestWithParam<ReaderErrorCase> {};
TEST_P(VaultReaderErrors, FailsWithFixedText) { EXPECT_EQ(GetParam().read(), GetParam().want); }

// Tag faults name the record, wire type faults name the field. B8 01 is 184 = 23 * 8 + 0, so
// PrivateKeyPath arrives as a varint and is refused. The length FF FF FF FF 0F has 32 one bits,
// which is -1 as a signed 32-bit number. The overflow row has ten bytes that each announce another
// one, more than a 64-bit varint can have. In KeyPastEntry the key claims five bytes and the input
// does hold them, but the entry is just 2 bytes long: the key is bounded by its entry, not by the
// end of the input.
INSTANTIATE_TEST_SUITE_P(
    Records, VaultReaderErrors,
    ::testing::Values(
        ReaderErrorCase{"EndGroupCredential", [] { return ReadError<Credential>("0C"); },
                        "proto: Credential: wiretype end group for non-group"},
        ReaderErrorCase{"IllegalTagCredential", [] { return ReadError<Credential>("02"); },
                        "proto: Credential: illegal tag 0 (wire type 2)"},
        ReaderErrorCase{"PrivateKeyPath", [] { return ReadError<Credential>("B8 01 00"); },
                        "proto: wrong wireType = 0 for field PrivateKeyPath"},
        ReaderErrorCase{"Type", [] { return ReadError<Credential>("12 00"); },
                        "proto: wrong wireType = 2 for field Type"},
        ReaderErrorCase{"SecretIdWire", [] { return ReadError<Credential>("08 01"); },
                        "proto: wrong wireType = 0 for field SecretId"},
        ReaderErrorCase{"Env", [] { return ReadError<Credential>("C0 01 00"); },
                        "proto: wrong wireType = 0 for field Env"},
        ReaderErrorCase{"Encoding", [] { return ReadError<Secret>("22 00"); },
                        "proto: wrong wireType = 2 for field Encoding"},
        ReaderErrorCase{"Data", [] { return ReadError<Secret>("18 00"); },
                        "proto: wrong wireType = 0 for field Data"},
        ReaderErrorCase{"Options", [] { return ReadError<VaultConfiguration>("18 00"); },
                        "proto: wrong wireType = 0 for field Options"},
        ReaderErrorCase{"SecretIDKey", [] { return ReadError<SecretID>("08 00"); },
                        "proto: wrong wireType = 0 for field Key"},
        ReaderErrorCase{"VaultInfoName", [] { return ReadError<VaultInfo>("08 00"); },
                        "proto: wrong wireType = 0 for field Name"},
        ReaderErrorCase{"EmptyEndGroup", [] { return ReadError<Empty>("0C"); },
                        "proto: Empty: wiretype end group for non-group"},
        ReaderErrorCase{"VaultConfigurationIllegalTag",
                        [] { return ReadError<VaultConfiguration>("00"); },
                        "proto: VaultConfiguration: illegal tag 0 (wire type 0)"},
        ReaderErrorCase{"ShortString", [] { return ReadError<Credential>("1A 05 61"); },
                        "unexpected EOF"},
        ReaderErrorCase{"NegativeLength", [] { return ReadError<Secret>("1A FF FF FF FF 0F"); },
                        "proto: negative length found during unmarshaling"},
        ReaderErrorCase{"Overflow",
                        [] { return ReadError<Credential>("10 FF FF FF FF FF FF FF FF FF FF"); },
                        "proto: integer overflow"},
        ReaderErrorCase{"KeyPastEntry",
                        [] { return ReadError<VaultConfiguration>("1A 02 0A 05 61 61 61 61 61"); },
                        "unexpected EOF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VaultReader, KeepsReservedFieldAsUnknownAndWritesItLast) {
  Credential c;
  // Field 5 (2A 01 78) comes first on the wire and is not a known field, so its bytes are kept
  // raw. Writing puts them behind SecretId and the Env set afterwards, so the input order is not
  // preserved.
  ASSERT_TRUE(c.UnmarshalVT(Hex("2A 01 78 0A 01 69")));
  EXPECT_EQ(c.SecretId, "i");
  EXPECT_EQ(ToHex(c.unknownFields), "2A 01 78");
  c.Env = "e";
  EXPECT_EQ(ToHex(*c.MarshalVT()), "0A 01 69 C2 01 01 65 2A 01 78");
}

TEST(VaultReader, NegativeTypeRoundTrips) {
  Credential c;
  // The ten bytes are the ones the NegativeType writer case expects, so together the two tests
  // cover both directions.
  ASSERT_TRUE(c.UnmarshalVT(Hex("10 FF FF FF FF FF FF FF FF FF 01")));
  EXPECT_EQ(static_cast<int32_t>(c.Type), -1);
}

TEST(VaultReader, OptionEntries) {
  VaultConfiguration v;
  // Filled before reading to show that decoding adds to the map: "old" is absent from the input
  // and must survive, while "a" is present and must change.
  v.Options["old"] = "1";
  v.Options["a"] = "before";
  // key only; key and value with a stray field 3; a later entry for "a" replaces it.
  ASSERT_TRUE(v.UnmarshalVT(Hex("1A 03 0A 01 62  1A 08 0A 01 61 18 05 12 01 76")));
  // The three are "old", "a" and "b". The entry for "b" has a key but no value, and is stored with
  // an empty one instead of being dropped.
  EXPECT_EQ(v.Options.size(), 3u);
  EXPECT_EQ(v.Options["old"], "1");
  EXPECT_EQ(v.Options["a"], "v");
  EXPECT_EQ(v.Options["b"], "");
  // The stray field 3 sat inside an entry; it is discarded there and does not move up to the
  // enclosing record's unknown bytes.
  EXPECT_TRUE(v.unknownFields.empty());
}

TEST(VaultReader, MergesIntoTheRecord) {
  Secret s;
  s.Label = "keep";
  // Key and Data both occur twice and the last occurrence wins. Data ends as the single byte 05,
  // so the second value replaces the three earlier bytes and is not appended to them. Label does
  // not occur, so it keeps its old value.
  ASSERT_TRUE(s.UnmarshalVT(Hex("0A 01 61 0A 01 62 1A 03 01 02 03 1A 01 05")));
  EXPECT_EQ(s.Key, "b");
  EXPECT_EQ(s.Label, "keep");
  EXPECT_EQ(s.Data, "\x05");
}

TEST(VaultClone, SharesNothing) {
  Secret s;
  s.Key = "k";
  s.Data = "abc";
  s.Encoding = SecretEncoding::encoding_json;
  s.unknownFields = Hex("28 01");
  auto c = s.CloneVT();
  // The clone is changed in place, byte by byte, because assigning a whole new string would not
  // reveal a buffer shared with the source.
  c->Data[0] = 'X';
  c->unknownFields[1] = 2;
  EXPECT_EQ(s.Data, "abc");
  EXPECT_EQ(ToHex(s.unknownFields), "28 01");
  EXPECT_EQ(c->Key, "k");
  EXPECT_EQ(c->Encoding, SecretEncoding::encoding_json);

  VaultConfiguration v;
  v.Options["a"] = "1";
  auto vc = v.CloneVT();
  vc->Options["a"] = "2";
  EXPECT_EQ(v.Options["a"], "1");

  // The free helpers accept a null record, giving null for the clone and 0 for the size, so an
  // unset record needs no check by the caller.
  const Credential* missing = nullptr;
  EXPECT_EQ(kyt::wire::Clone(missing), nullptr);
  EXPECT_EQ(kyt::wire::SizeOf(missing), 0u);
}

TEST(VaultText, SecretsAreRedacted) {
  Credential c;
  c.User = "admin";
  c.Password = "hunter2";
  c.PrivateKey = "-----BEGIN KEY-----";
  c.Secret = "s3cr3t";
  c.PrivateKeyPath = "/keys/id";
  std::string text = c.String();
  // The visible parts are checked first: without them, a String() that returned nothing would pass
  // the searches for secrets below.
  EXPECT_NE(text.find("admin"), std::string::npos) << text;
  EXPECT_NE(text.find("/keys/id"), std::string::npos) << text;
  EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
  // "BEGIN KEY" is a fragment of the private key, so printing part of the key fails as well as
  // printing the whole.
  for (const char* secret : {"hunter2", "BEGIN KEY", "s3cr3t"})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;

  Secret s;
  s.Key = "k";
  s.Data = "payload";
  EXPECT_EQ(s.String().find("payload"), std::string::npos) << s.String();

  // The store's options carry its token or file password.
  VaultConfiguration v;
  v.Name = "ops";
  // Option names must stay readable while the values of "token" and "password" must not appear.
  // The value of "url" is not checked either way.
  v.Options = {{"url", "https://vault.example:8200"}, {"token", "hvs.tok"}, {"password", "pw-9"}};
  text = v.String();
  EXPECT_NE(text.find("ops"), std::string::npos) << text;
  EXPECT_NE(text.find("token"), std::string::npos) << text;
  for (const char* secret : {"hvs.tok", "pw-9"})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(VaultText, DescriptorIsSharedAndCompressed) {
  auto [a, pathA] = Credential::Descriptor();
  auto [b, pathB] = VaultConfiguration::Descriptor();
  // Equal addresses show that Descriptor() hands out a reference to one buffer; had each call
  // returned its own copy, a and b would be distinct objects. The paths then tell the records
  // apart by their index within that shared descriptor.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(pathA, std::vector<int>{4});
  EXPECT_EQ(pathB, std::vector<int>{5});
  ASSERT_GE(a.size(), 2u);
  // 1F 8B is the gzip signature. The cast matters where char is signed, since 0x8B would otherwise
  // compare as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(a[0]), 0x1F);
  EXPECT_EQ(static_cast<uint8_t>(a[1]), 0x8B);
}

}  // namespace
}  // namespace tarvoln::providers::v1
