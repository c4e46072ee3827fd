// JSON forms of the secret-store enums and records, and the names of secret-store kinds.
#include <gtest/gtest.h>

#include "vault/vault.h"

namespace kyt::vault {
namespace {

// want >= -100: the number read; otherwise the read fails with `error`.
constexpr int kFails = -1000;
// One row of a read table. want is a plain int so that the same row type serves three enums and
// can hold numbers that have no name, such as 42 or -3. A null error in a failing row means that
// only the failure is checked, not its text.
struct EnumCase {
  const char* json;
  int want;
  const char* error;
};

// E is deduced from the function pointer, so one body serves the three enum readers. The JSON text
// is streamed into the assertions because the rows themselves carry no name.
template <class E>
void ExpectRead(const EnumCase& c, Status (*read)(E&, std::string_view)) {
  // 77 is a starting value that no row expects. A reader that reported success without storing
  // anything would be caught, even for null, where the wanted 0 could otherwise pass by accident.
  E v = static_cast<E>(77);
  auto s = read(v, c.json);
  if (c.want == kFails) {
    ASSERT_FALSE(s) << c.json;
    if (c.error) {
      EXPECT_EQ(s.error().Message(), c.error) << c.json;
    }
    EXPECT_EQ(static_cast<int>(v), 77) << "a failed read keeps the value";
  } else {
    ASSERT_TRUE(s) << c.json << ": " << s.error().Message();
    EXPECT_EQ(static_cast<int>(v), c.want) << c.json;
  }
}

class CredentialTypeJSON : public ::testing::TestWithParam<EnumCase> {};
TEST_P(CredentialTypeJSON, Reads) { ExpectRead(GetParam(), &v1::CredentialType_UnmarshalJSON); }
// Numbers are taken even when no name belongs to them (42, -3), but must be whole and fit an int:
// 2147483648 is one past the largest 32-bit value and fails instead of wrapping. Strings are
// trimmed, so " password " reads as 1, yet case counts and "Password" fails. The error repeats the
// raw JSON with its quotes, and for empty input nothing follows the colon.
INSTANTIATE_TEST_SUITE_P(
    Table, CredentialTypeJSON,
    ::testing::Values(EnumCase{"1", 1, nullptr}, EnumCase{"42", 42, nullptr},
                      EnumCase{"-3", -3, nullptr}, EnumCase{"null", 0, nullptr},
                      EnumCase{"\" password \"", 1, nullptr},
                      EnumCase{"\"private_key\"", 2, nullptr}, EnumCase{"\"env\"", 10, nullptr},
                      EnumCase{"\"Password\"", kFails, "unknown type value: \"Password\""},
                      EnumCase{"true", kFails, "unknown type value: true"},
                      EnumCase{"2147483648", kFails, "unknown type value: 2147483648"},
                      EnumCase{"1.5", kFails, "unknown type value: 1.5"},
                      EnumCase{"", kFails, "unknown type value: "}));

class SecretEncodingJSON : public ::testing::TestWithParam<EnumCase> {};
TEST_P(SecretEncodingJSON, Reads) { ExpectRead(GetParam(), &v1::SecretEncoding_UnmarshalJSON); }
// Short names are trimmed and matched in any case, so " BINARY " gives 3 and "Json" gives 1. The
// long form is stricter: encoding_binary reads as 3, while its upper-case spelling fails.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretEncodingJSON,
    ::testing::Values(EnumCase{"2", 2, nullptr}, EnumCase{"null", 0, nullptr},
                      EnumCase{"\"binary\"", 3, nullptr}, EnumCase{"\" BINARY \"", 3, nullptr},
                      EnumCase{"\"Json\"", 1, nullptr}, EnumCase{"\"encoding_binary\"", 3, nullptr},
                      EnumCase{"\"ENCODING_BINARY\"", kFails,
                               "unknown type value: \"ENCODING_BINARY\""},
                      EnumCase{"\"yaml\"", kFails, "unknown type value: \"yaml\""},
                      EnumCase{"true", kFails, "unknown type value: true"},
                      EnumCase{"{}", kFails, "unknown type value: {}"}));

class VaultTypeJSON : public ::testing::TestWithParam<EnumCase> {};
TEST_P(VaultTypeJSON, Reads) { ExpectRead(GetParam(), &v1::VaultType_UnmarshalJSON); }
// Two spellings are accepted under different rules. The kebab name is trimmed and matched in any
// case, while the identifier must match exactly: "HashiCorp" gives 4 but "hashicorp" is neither
// form and fails. The error shows the decoded string without quotes, unlike the other two enums.
INSTANTIATE_TEST_SUITE_P(
    Table, VaultTypeJSON,
    ::testing::Values(EnumCase{"42", 42, nullptr}, EnumCase{"null", 0, nullptr},
                      EnumCase{"\" HASHICORP-VAULT \"", 4, nullptr},
                      EnumCase{"\"HashiCorp\"", 4, nullptr}, EnumCase{"\" Memory\"", 9, nullptr},
                      EnumCase{"\"linux-kernel-keyring\"", 2, nullptr},
                      EnumCase{"\"hashicorp\"", kFails, "unknown type value: hashicorp"},
                      EnumCase{"true", kFails, nullptr}, EnumCase{"tru", kFails, nullptr}));

// Input that is not a string or a number fails in the JSON reader, before any name lookup. Only
// the prefix is pinned, which leaves the rest of the wording free to change; rfind with position 0
// matches at the start of the text and nowhere else.
TEST(VaultTypeJSON, NonStringGivesTheReadersError) {
  v1::VaultType v{};
  auto s = v1::VaultType_UnmarshalJSON(v, "true");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message().rfind("json: ", 0), 0u) << s.error().Message();
}

// Wrapping the call in a std::function lets writers with different argument types share one table.
struct WriteCase {
  std::function<Result<std::string>()> write;
  const char* want;  // JSON text, or the error text when `fails`
  bool fails;
};

class EnumWriters : public ::testing::TestWithParam<WriteCase> {};
TEST_P(EnumWriters, Write) {
  auto r = GetParam().write();
  if (GetParam().fails) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), GetParam().want);
  } else {
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, GetParam().want);
  }
}
// Writing is stricter than reading: 42 is accepted by the readers above but has no name, so
// writing it fails. The zero value None does have a name and is written as "none". HashiCorp comes
// out in kebab form, not as its identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, EnumWriters,
    ::testing::Values(
        WriteCase{[] { return v1::CredentialType_MarshalJSON(v1::CredentialType::private_key); },
                  "\"private_key\"", false},
        WriteCase{
            [] { return v1::CredentialType_MarshalJSON(static_cast<v1::CredentialType>(42)); },
            "could not marshal CredentialType", true},
        WriteCase{
            [] { return v1::SecretEncoding_MarshalJSON(v1::SecretEncoding::encoding_binary); },
            "\"encoding_binary\"", false},
        WriteCase{[] { return v1::SecretEncoding_MarshalJSON(static_cast<v1::SecretEncoding>(9)); },
                  "could not marshal SecretEncoding", true},
        WriteCase{[] { return v1::VaultType_MarshalJSON(v1::VaultType::HashiCorp); },
                  "\"hashicorp-vault\"", false},
        WriteCase{[] { return v1::VaultType_MarshalJSON(v1::VaultType::None); }, "\"none\"", false},
        WriteCase{[] { return v1::VaultType_MarshalJSON(static_cast<v1::VaultType>(42)); },
                  "could not marshal VaultType", true}));

// Walks the name tables instead of a list kept here, so a value added to a table is covered at
// once. The writer's result is dereferenced unchecked, so each number in these tables must be
// writable.
TEST(EnumWriters, ReadBackWhatTheyWrite) {
  for (const auto& [n, name] : v1::CredentialType_name) {
    v1::CredentialType v{};
    ASSERT_TRUE(v1::CredentialType_UnmarshalJSON(
        v, *v1::CredentialType_MarshalJSON(static_cast<v1::CredentialType>(n))));
    EXPECT_EQ(static_cast<int>(v), n) << name;
  }
  for (const auto& [n, name] : v1::SecretEncoding_name) {
    v1::SecretEncoding v{};
    ASSERT_TRUE(v1::SecretEncoding_UnmarshalJSON(
        v, *v1::SecretEncoding_MarshalJSON(static_cast<v1::SecretEncoding>(n))));
    EXPECT_EQ(static_cast<int>(v), n) << name;
  }
  // The name from this table only labels a failure. The writer uses the kebab form, so this loop
  // also needs each number here to have a kebab name that reads back to the same number.
  for (const auto& [n, name] : v1::VaultType_name) {
    v1::VaultType v{};
    ASSERT_TRUE(
        v1::VaultType_UnmarshalJSON(v, *v1::VaultType_MarshalJSON(static_cast<v1::VaultType>(n))));
    EXPECT_EQ(static_cast<int>(v), n) << name;
  }
}

// Applies the name rules of the JSON reader to bare text. Trimming helps the kebab form only:
// "Memory " gives 9, but " GCPBerglas" fails because the identifier must match exactly and its
// lower-case form is not a kebab name. The error repeats the text untrimmed.
TEST(NewVaultType, Table) {
  struct {
    const char* text;
    int want;  // -1 fails with "unknown type value: " and the text
  } cases[] = {{" HASHICORP-VAULT ", 4},
               {"HashiCorp", 4},
               {"hashicorp", -1},
               {" Memory", 9},
               {"aws-parameter-store", 7},
               {"GCPBerglas", 8},
               {" GCPBerglas", -1},
               {"", -1},
               {"Memory ", 9}};
  for (auto c : cases) {
    auto r = NewVaultType(c.text);
    if (c.want < 0) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().Message(), std::string("unknown type value: ") + c.text);
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(static_cast<int>(*r), c.want) << c.text;
    }
  }
}

// A null pointer and a value without a name both give an empty string, so a caller can't tell them
// apart here. MarshalJSON reports the unnamed value as an error instead.
TEST(VaultTypeValue, KebabNameOrEmpty) {
  EXPECT_EQ(Value(nullptr), "");
  auto v = v1::VaultType::GCPSecretsManager;
  // The name is singular although the identifier is plural, while the AWS kind is written
  // aws-secrets-manager. Kebab names therefore can't be derived from identifiers and have to come
  // from the table.
  EXPECT_EQ(Value(&v), "gcp-secret-manager");
  auto unnamed = static_cast<v1::VaultType>(42);
  EXPECT_EQ(Value(&unnamed), "");
  // Pins the size of the table, so adding or removing a kind means changing this number too.
  EXPECT_EQ(v1::vaultTypeKebabNames.size(), 10u);
}

TEST(RecordJSON, CredentialWritesSnakeCaseAndLeavesOutZeros) {
  v1::Credential c;
  c.SecretId = "id";
  c.Type = v1::CredentialType::password;
  c.User = "u<1>";
  c.Secret = "pw";
  c.PrivateKeyPath = "/k";
  // Bytes kept in unknownFields have no JSON form; they are set here to show that they leave no
  // trace in the text.
  c.unknownFields = "\x28\x01";
  EXPECT_EQ(
      *c.MarshalJSON(),
      R"({"secret_id":"id","type":"password","user":"u\u003c1\u003e","secret":"cHc=","private_key_path":"/k"})");
  EXPECT_EQ(*v1::Credential().MarshalJSON(), "{}");
  // One enum that can't be written fails the whole record, and its error reaches the caller
  // unchanged.
  c.Type = static_cast<v1::CredentialType>(42);
  auto bad = c.MarshalJSON();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "could not marshal CredentialType");
}

TEST(RecordJSON, VaultConfigurationWritesKebabTypeAndSortedOptions) {
  v1::VaultConfiguration v;
  v.Name = "n";
  v.Type = v1::VaultType::AWSSecretsManager;
  // Inserted as b, then a, to show that the output follows key order and not insertion order.
  v.Options["b"] = "2";
  v.Options["a"] = "1";
  EXPECT_EQ(*v.MarshalJSON(),
            R"({"name":"n","type":"aws-secrets-manager","options":{"a":"1","b":"2"}})");
}

TEST(RecordJSON, SecretWritesDataAsBase64) {
  v1::Secret s;
  s.Key = "k";
  // The length is given because the second byte is zero and would otherwise end the string. The
  // bytes ff 00 split into 63, 48 and 0, which standard base64 writes as "/wA="; the URL alphabet
  // would start with an underscore.
  s.Data = std::string("\xff\x00", 2);
  s.Encoding = v1::SecretEncoding::encoding_binary;
  EXPECT_EQ(*s.MarshalJSON(), R"({"key":"k","data":"/wA=","encoding":"encoding_binary"})");
}

// error has three states: null expects success and runs check, an empty string expects a failure
// with any text, and other text must match exactly. Failing rows may leave check null because it
// is not called for them.
struct ReadCase {
  const char* json;
  std::function<void(const v1::Credential&)> check;
  const char* error;  // null: succeeds
};

class CredentialFromJSON : public ::testing::TestWithParam<ReadCase> {};
TEST_P(CredentialFromJSON, Reads) {
  v1::Credential c;
  auto s = c.UnmarshalJSON(GetParam().json);
  if (GetParam().error) {
    ASSERT_FALSE(s) << GetParam().json;
    if (*GetParam().error) {
      EXPECT_EQ(s.error().Message(), GetParam().error);
    }
  } else {
    ASSERT_TRUE(s) << s.error().Message();
    GetParam().check(c);
  }
}
// Member names match in any case, unknown members such as extra are skipped, and type takes a
// number as well as a name. A bare null succeeds and leaves the record empty. The secret "abc" is
// refused because three characters without padding are not a full group of four.
INSTANTIATE_TEST_SUITE_P(
    Table, CredentialFromJSON,
    ::testing::Values(
        ReadCase{R"({"secret_id":"a","type":"password","user":"u","secret":"cHc=","extra":[1,2]})",
                 [](const v1::Credential& c) {
                   EXPECT_EQ(c.SecretId, "a");
                   EXPECT_EQ(c.Type, v1::CredentialType::password);
                   EXPECT_EQ(c.User, "u");
                   EXPECT_EQ(c.Secret, "pw");
                 },
                 nullptr},
        ReadCase{R"({"SECRET_ID":"x","Private_Key_Path":"/p","type":2})",
                 [](const v1::Credential& c) {
                   EXPECT_EQ(c.SecretId, "x");
                   EXPECT_EQ(c.PrivateKeyPath, "/p");
                   EXPECT_EQ(c.Type, v1::CredentialType::private_key);
                 },
                 nullptr},
        ReadCase{"null", [](const v1::Credential& c) { EXPECT_EQ(c.SizeVT(), 0u); }, nullptr},
        ReadCase{R"({"type":"Password"})", nullptr, "unknown type value: \"Password\""},
        ReadCase{R"({"secret":"!!!!"})", nullptr, "illegal base64 data at input byte 0"},
        ReadCase{R"({"secret":"abc"})", nullptr, "illegal base64 data at input byte 0"},
        ReadCase{R"({"user":5})", nullptr, ""}, ReadCase{"", nullptr, ""},
        ReadCase{"{", nullptr, ""}));

// Reading fills the record in place: options are merged into the map already there, so "keep"
// survives beside "a" and the size is 2.
TEST(RecordJSON, VaultConfigurationReadsKebabAndOptions) {
  v1::VaultConfiguration v;
  v.Options["keep"] = "1";
  ASSERT_TRUE(v.UnmarshalJSON(R"({"name":"n","type":" Memory ","options":{"a":"x"}})"));
  EXPECT_EQ(v.Type, v1::VaultType::Memory);
  EXPECT_EQ(v.Options.size(), 2u);
  EXPECT_EQ(v.Options["a"], "x");
  auto bad = v.UnmarshalJSON(R"({"type":"hashicorp"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown type value: hashicorp");
}

// The secret starts with a zero byte, so a step that treated it as a C string would lose it.
// Comparing the MarshalVT bytes covers the encoded fields without naming each one.
TEST(RecordJSON, RoundTrip) {
  v1::Credential c;
  c.SecretId = "id";
  c.Type = v1::CredentialType::bearer;
  c.Secret = std::string("\0\1\2\3", 4);
  c.Env = "E";
  v1::Credential back;
  ASSERT_TRUE(back.UnmarshalJSON(*c.MarshalJSON()));
  EXPECT_EQ(*back.MarshalVT(), *c.MarshalVT());
}

TEST(SharedErrors, StatusTexts) {
  EXPECT_EQ(ErrSecretNotFound().Message(), "rpc error: code = NotFound desc = secret not found");
  EXPECT_EQ(ErrDeleteNotImplemented().Message(),
            "rpc error: code = Unimplemented desc = delete not implemented");
  // Two separate calls must compare equal, since the keyring tests compare returned errors with a
  // fresh ErrSecretNotFound().
  EXPECT_TRUE(ErrSecretNotFound() == ErrSecretNotFound());
}

}  // namespace
}  // namespace kyt::vault
