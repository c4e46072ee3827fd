/*
 * Checks that a vault configuration turns into the right kind of store, or into the right error.
 * Configurations are built in memory and passed to New; the result is identified by its About
 * name, or cast to its concrete class to read the settings that came from the options. Tests run
 * inside a sandbox whose environment they may change, which matters for the AWS kinds because
 * building them reads the environment.
 */
#include "vault/config/factory.h"

#include <gtest/gtest.h>

#include "vault/gcp/berglas.h"
#include "vault/hashicorp/hashicorp.h"
#include "vault/keyring/keyring.h"
#include "vault/testing/sandbox.h"

namespace kyt::vault::config {
namespace {

using T = v1::VaultType;

// The caller owns the result. Many tests pass the pointer of a temporary to New, so the
// configuration is gone once that statement ends and the store has to work without it.
std::unique_ptr<v1::VaultConfiguration> Config(const std::string& name, T type,
                                               std::map<std::string, std::string> options = {}) {
  auto c = std::make_unique<v1::VaultConfiguration>();
  c->Name = name;
  c->Type = type;
  c->Options = std::move(options);
  return c;
}

class FactoryTest : public kyt::testing::Sandbox {};

// A row sets either the About name or the error, and a null error means the build must succeed.
// The row with 42 shows that a type without a name appears in the message as its number.
TEST_F(FactoryTest, OptionTable) {
  const struct {
    const char* what;
    std::unique_ptr<v1::VaultConfiguration> config;
    const char* about;  // the built store's About name
    const char* error;
  } cases[] = {
      {"absent configuration", nullptr, nullptr, "vault configuration cannot be empty"},
      {"None", Config("x", T::None), nullptr, "could not connect to vault: x (None)"},
      {"a number without a kind", Config("y", static_cast<T>(42)), nullptr,
       "could not connect to vault: y (42)"},
      {"KeyRing", Config("z", T::KeyRing), "Keyring Vault: z", nullptr},
      {"LinuxKernelKeyring", Config("k", T::LinuxKernelKeyring), "Keyring Vault: k", nullptr},
      {"EncryptedFile", Config("f", T::EncryptedFile, {{"path", "/p"}, {"password", "pw"}}),
       "Keyring Vault: f", nullptr},
      {"HashiCorp", Config("h", T::HashiCorp, {{"url", "http://127.0.0.1:1"}, {"token", "t"}}),
       "Hashicorp Vault", nullptr},
      {"HashiCorp without options", Config("h", T::HashiCorp), "Hashicorp Vault", nullptr},
      {"GCPSecretsManager", Config("g", T::GCPSecretsManager, {{"project-id", "proj"}}),
       "GCP Secret Manager: proj", nullptr},
      {"AWSSecretsManager", Config("a", T::AWSSecretsManager), "AWS Secrets Manager", nullptr},
      {"AWSParameterStore", Config("a", T::AWSParameterStore), "AWS Parameter Store", nullptr},
      {"GCPBerglas", Config("b", T::GCPBerglas, {{"project-id", "proj"}}), "GCP Berglas: proj",
       nullptr},
      {"Memory ignores options", Config("m", T::Memory, {{"path", "x"}}), "In-Memory Vault",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For the first row this passes a null pointer, which must come back as an error.
    auto v = New(c.config.get());
    if (c.error != nullptr) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ((*(*v)->About(Context(), v1::Empty()))->Name, c.about);
  }
}

// The casts are to references, so a store of another class throws std::bad_cast and fails the test
// instead of yielding null.
TEST_F(FactoryTest, KeyringSettings) {
  auto ring = New(Config("z", T::KeyRing).get());
  ASSERT_TRUE(ring);
  const auto& os = dynamic_cast<keyring::Vault&>(**ring).settings();
  EXPECT_EQ(os.ServiceName, "z");
  // Vector equality includes the order of the backends as well as their names.
  EXPECT_EQ(os.allowedBackends,
            (std::vector<std::string>{"wincred", "keychain", "secret-service", "kwallet", "pass"}));
  EXPECT_EQ(os.fileDir, "~/.korvat/");
  // The password function exists even where no file backend is allowed; calling it gives an error
  // rather than an empty password.
  EXPECT_EQ(os.filePasswordFunc("prompt").error().Message(), "file-fallback is not supported");
  EXPECT_EQ(os.keyctlscope, "");

  auto kernel = New(Config("k", T::LinuxKernelKeyring).get());
  const auto& ks = dynamic_cast<keyring::Vault&>(**kernel).settings();
  EXPECT_EQ(ks.allowedBackends, std::vector<std::string>{"keyctl"});
  EXPECT_EQ(ks.keyctlscope, "user");
  EXPECT_EQ(ks.fileDir, "");

  // The path and password options end up as the directory and as the answer to the password
  // prompt.
  auto file = New(Config("f", T::EncryptedFile, {{"path", "/p"}, {"password", "pw"}}).get());
  const auto& fs = dynamic_cast<keyring::Vault&>(**file).settings();
  EXPECT_EQ(fs.allowedBackends, std::vector<std::string>{"file"});
  EXPECT_EQ(fs.fileDir, "/p");
  EXPECT_EQ(fs.filePasswordFunc("prompt"), "pw");
  // Leaving both options out is no error at build time: the directory and the password are simply
  // empty.
  auto bare = New(Config("f", T::EncryptedFile).get());
  const auto& bs = dynamic_cast<keyring::Vault&>(**bare).settings();
  EXPECT_EQ(bs.fileDir, "");
  EXPECT_EQ(bs.filePasswordFunc("prompt"), "");
}

TEST_F(FactoryTest, BerglasAndHashicorpOptions) {
  // Without a bucket name the storage type stays empty; with one, as in the second store, it
  // becomes "storage".
  auto plain = New(Config("b", T::GCPBerglas, {{"project-id", "p"}}).get());
  const auto& p = dynamic_cast<gcp::Berglas&>(**plain);
  EXPECT_EQ(p.kmsKeyID(), "");
  EXPECT_EQ(p.storageType(), "");
  auto full = New(Config("b", T::GCPBerglas,
                         {{"project-id", "p"},
                          {"kms-key-id", "projects/p/locations/l/keyRings/r/cryptoKeys/k"},
                          {"bucket-name", "bkt"}})
                      .get());
  const auto& f = dynamic_cast<gcp::Berglas&>(**full);
  EXPECT_EQ(f.kmsKeyID(), "projects/p/locations/l/keyRings/r/cryptoKeys/k");
  EXPECT_EQ(f.storageType(), "storage");
  EXPECT_EQ(f.bucket(), "bkt");
  auto h = New(Config("h", T::HashiCorp, {{"url", "https://v:8200"}, {"token", "t"}}).get());
  EXPECT_EQ(dynamic_cast<hashicorp::Vault&>(**h).Address(), "https://v:8200");
  EXPECT_TRUE(dynamic_cast<hashicorp::Vault&>(**h).HasToken());
}

// The profile is looked up while the store is being built, so a missing one fails in New and not
// at the first read. Both AWS kinds must report it with the same text.
TEST_F(FactoryTest, AwsEnvironmentThatDoesNotLoad) {
  env().Set("AWS_PROFILE", "missing");
  for (T type : {T::AWSSecretsManager, T::AWSParameterStore}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto v = New(Config("a", type).get());
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(),
              "cannot not determine aws environment: failed to get shared config profile, missing");
  }
}

}  // namespace
}  // namespace kyt::vault::config
