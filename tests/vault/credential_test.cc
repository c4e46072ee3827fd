// Normalising credentials and decoding stored secrets.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vault/credential.h"

namespace kyt::vault {
namespace {

namespace v1 = ::tarvoln::providers::v1;
using T = v1::CredentialType;

// One row of the table: the credential's fields before PreProcess, then the type, secret, password
// and key expected after it.
struct PreCase {
  const char* name;
  T type;
  const char* password;
  const char* privateKey;
  const char* env;
  const char* secret;  // before
  // after
  T wantType;
  const char* wantSecret;
  const char* wantPassword;
  const char* wantKey;
};

class PreProcessTable : public ::testing::TestWithParam<PreCase> {
 protected:
  // Runs once, before the first row. The second variable is removed explicitly because the shell
  // that started the tests might have it set.
  static void SetUpTestSuite() {
    setenv("KYT_TEST_PW", "from-env", 1);
    unsetenv("KYT_TEST_UNSET");
  }
};

// Besides the four fields that may change, this fills the id, user and key path to show that
// PreProcess leaves them alone.
TEST_P(PreProcessTable, Normalises) {
  const auto& c = GetParam();
  v1::Credential cred;
  cred.SecretId = "sid";
  cred.User = "u";
  cred.PrivateKeyPath = "/key";
  cred.Type = c.type;
  cred.Password = c.password;
  cred.PrivateKey = c.privateKey;
  cred.Env = c.env;
  cred.Secret = c.secret;
  PreProcess(cred);
  EXPECT_EQ(cred.Type, c.wantType);
  EXPECT_EQ(cred.Secret, c.wantSecret);
  EXPECT_EQ(cred.Password, c.wantPassword);
  EXPECT_EQ(cred.PrivateKey, c.wantKey);
  // The name keeps its surrounding spaces, as in "  KYT_TEST_PW ", although the lookup ignores
  // them.
  EXPECT_EQ(cred.Env, c.env);
  EXPECT_EQ(cred.SecretId, "sid");
  EXPECT_EQ(cred.User, "u");
  EXPECT_EQ(cred.PrivateKeyPath, "/key");
}

// An undefined type with both values becomes private_key: the key moves to Secret and the password
// stays. Type password prefers the password and clears the key, falling back to the key if there
// is no password. Type env becomes password, and an unset variable replaces an old secret with an
// empty one. With private_key or ssh_agent a password is left where it was.
INSTANTIATE_TEST_SUITE_P(
    Table, PreProcessTable,
    ::testing::Values(
        PreCase{"UndefinedWithPassword", T::undefined, "pw", "", "", "", T::password, "pw", "", ""},
        PreCase{"UndefinedKeyAndPassword", T::undefined, "pw", "KEY", "", "", T::private_key, "KEY",
                "pw", ""},
        PreCase{"PasswordKeyAndPassword", T::password, "pw", "KEY", "", "", T::password, "pw", "",
                ""},
        PreCase{"PasswordWithKeyOnly", T::password, "", "KEY", "", "", T::password, "KEY", "", ""},
        PreCase{"PrivateKeyWithPassword", T::private_key, "pw", "", "", "", T::private_key, "",
                "pw", ""},
        PreCase{"EnvSet", T::env, "", "", "  KYT_TEST_PW ", "", T::password, "from-env", "", ""},
        PreCase{"EnvUnset", T::env, "", "", "KYT_TEST_UNSET", "old", T::password, "", "", ""},
        PreCase{"EnvWithKey", T::env, "", "KEY", "KYT_TEST_PW", "", T::password, "from-env", "",
                ""},
        PreCase{"SshAgentWithPassword", T::ssh_agent, "pw", "", "", "", T::ssh_agent, "", "pw", ""},
        PreCase{"SecretOnly", T::undefined, "", "", "", "s", T::undefined, "s", "", ""},
        PreCase{"EnvWithPassword", T::env, "pw", "", "KYT_TEST_PW", "", T::password, "from-env",
                "pw", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// PreProcess gives a different result when repeated here. The first run turns env into password
// with Secret "from-env" and leaves "pw" in Password; the second then sees an ordinary password
// credential and moves "pw" over the secret.
TEST(PreProcess, SecondRunMovesAPasswordLeftByEnv) {
  // Set again because the table's set-up belongs to another suite and does not run when this test
  // is selected alone.
  setenv("KYT_TEST_PW", "from-env", 1);
  v1::Credential c;
  c.Type = T::env;
  c.Env = "KYT_TEST_PW";
  c.Password = "pw";
  PreProcess(c);
  PreProcess(c);
  EXPECT_EQ(c.Secret, "pw");
  EXPECT_EQ(c.Password, "");
  EXPECT_EQ(c.Type, T::password);
}

// The key given here is what the decoded credential must carry as its SecretId.
v1::Secret MakeSecret(v1::SecretEncoding enc, std::string data) {
  v1::Secret s;
  s.Key = "the-key";
  s.Label = "ignored";
  s.Encoding = enc;
  s.Data = std::move(data);
  return s;
}

// The payload's own secret_id loses to the key of the stored secret. The password has moved to
// Secret, so decoding also normalises the credential.
TEST(SecretDecoding, JSON) {
  auto c = ToCredential(
      MakeSecret(v1::SecretEncoding::encoding_json,
                 R"({"type":"password","user":"admin","password":"pw","secret_id":"other"})"));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->Type, T::password);
  EXPECT_EQ((*c)->User, "admin");
  EXPECT_EQ((*c)->Secret, "pw");
  EXPECT_EQ((*c)->Password, "");
  EXPECT_EQ((*c)->SecretId, "the-key");
}

// A JSON null decodes to an empty credential and is no failure.
TEST(SecretDecoding, JSONNullHoldsOnlyTheKey) {
  auto c = ToCredential(MakeSecret(v1::SecretEncoding::encoding_json, "null"));
  ASSERT_TRUE(c);
  v1::Credential want;
  want.SecretId = "the-key";
  // Comparing the serialised bytes also catches a stray value in a field this test does not name.
  EXPECT_EQ(*(*c)->MarshalVT(), *want.MarshalVT());
}

// The type goes in undefined and comes out as private_key, which shows that the normalising step
// follows this decoder too.
TEST(SecretDecoding, Proto) {
  v1::Credential in;
  in.Type = T::undefined;
  in.User = "u";
  in.PrivateKey = "KEY";
  auto c = ToCredential(MakeSecret(v1::SecretEncoding::encoding_proto, *in.MarshalVT()));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->Type, T::private_key);
  EXPECT_EQ((*c)->Secret, "KEY");
  EXPECT_EQ((*c)->SecretId, "the-key");
}

TEST(SecretDecoding, Binary) {
  // The explicit length keeps the leading NUL; built from a plain C string, the data would be
  // empty.
  auto c = ToCredential(MakeSecret(v1::SecretEncoding::encoding_binary, std::string("\0raw", 4)));
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->Type, T::undefined);
  EXPECT_EQ((*c)->Secret, std::string("\0raw", 4));
  EXPECT_EQ((*c)->SecretId, "the-key");
}

// Covers encodings outside the known set and payloads their decoder rejects. Where the detail is
// left null, the message need only start with the shared context.
TEST(SecretDecoding, Failures) {
  struct {
    v1::SecretEncoding enc;
    std::string data;
    const char* want;  // exact text, or null: only the context is checked
  } cases[] = {
      {v1::SecretEncoding::encoding_undefined, "x",
       "unknown secret format: unknown secret encoding"},
      {static_cast<v1::SecretEncoding>(9), "x", "unknown secret format: unknown secret encoding"},
      {v1::SecretEncoding::encoding_json, "", nullptr},
      {v1::SecretEncoding::encoding_json, R"({"type":"nope"})",
       "unknown secret format: unknown type value: \"nope\""},
      {v1::SecretEncoding::encoding_json, R"({"secret":"***"})", nullptr},
      {v1::SecretEncoding::encoding_proto, "\x0A\x05", nullptr},
      {v1::SecretEncoding::encoding_proto, "\x1A\x01\xFF", nullptr},  // user not valid UTF-8
  };
  for (const auto& c : cases) {
    v1::Secret s = MakeSecret(c.enc, c.data);
    auto r = ToCredential(s);
    ASSERT_FALSE(r) << c.data;
    if (c.want) {
      EXPECT_EQ(r.error().Message(), c.want);
    }
    // rfind with position 0 can match at the very start and nowhere else, so this tests for a
    // prefix.
    EXPECT_EQ(r.error().Message().rfind("unknown secret format: ", 0), 0u) << r.error().Message();
    // A failed decode must leave the caller's secret as it was.
    EXPECT_EQ(s.Data, c.data);
  }
}

}  // namespace
}  // namespace kyt::vault
