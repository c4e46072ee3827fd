/*
 * Turns a configuration's vault type into a back end by looking it up in a static table. New scans
 * the rows, wraps the configuration in an Options view limited to the matching row's option keys,
 * and hands that view to the row's build function. A builder's error goes back to the caller
 * unchanged, and a type without a row ends in an error as well. To add a back end, add a row that
 * lists each option key its builder reads.
 */
#include "vault/config/factory.h"

#include <algorithm>
#include <initializer_list>

#include "logger/logger.h"
#include "utils/panic.h"
#include "vault/aws/secrets_manager.h"
#include "vault/gcp/berglas.h"
#include "vault/gcp/secret_manager.h"
#include "vault/hashicorp/hashicorp.h"
#include "vault/keyring/keyring.h"
#include "vault/memory/memory.h"

namespace kyt::vault::config {

namespace {

// The configuration as a back end's builder sees it: only the option keys of its row.
class Options {
 public:
  // Both members only refer to memory owned elsewhere: the configuration belongs to New's caller
  // and the key array to kRows. A builder must therefore copy what it needs and not keep the
  // Options.
  Options(const v1::VaultConfiguration& c, std::initializer_list<std::string_view> keys)
      : c_(c), keys_(keys) {}
  const std::string& Name() const { return c_.Name; }
  // A missing key reads as empty text.
  std::string operator[](std::string_view key) const {
    // A key the row does not list is a programming mistake, so it throws even when the
    // configuration happens to set that option; otherwise a misspelt key would just read as empty.
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
      throw Panic("vault option " + std::string(key) + " is not in its kind's row");
    }
    auto it = c_.Options.find(std::string(key));
    return it == c_.Options.end() ? std::string() : it->second;
  }

 private:
  const v1::VaultConfiguration& c_;
  std::initializer_list<std::string_view> keys_;
};

using Built = Result<std::unique_ptr<Vault>>;

Built Aws(bool secrets_manager) {
  auto cfg = aws::LoadDefaultConfig();
  if (!cfg) return Fail(Error::Wrap(cfg.error(), "cannot not determine aws environment"));
  if (secrets_manager) return std::unique_ptr<Vault>(aws::NewSecretsManager(std::move(*cfg)));
  return std::unique_ptr<Vault>(std::make_unique<aws::ParameterStore>(std::move(*cfg)));
}

struct Row {
  v1::VaultType type;
  std::initializer_list<std::string_view> options;
  Built (*build)(const Options&);
};

const Row kRows[] = {
    {v1::VaultType::KeyRing, {}, [](const Options& o) -> Built { return keyring::New(o.Name()); }},
    {v1::VaultType::LinuxKernelKeyring,
     {},
     [](const Options& o) -> Built { return keyring::NewLinuxKernelKeyring(o.Name()); }},
    {v1::VaultType::EncryptedFile,
     {"path", "password"},
     [](const Options& o) -> Built {
       return keyring::NewEncryptedFile(o.Name(), o["path"], o["password"]);
     }},
    {v1::VaultType::HashiCorp,
     {"url", "token"},
     [](const Options& o) -> Built { return hashicorp::New(o["url"], o["token"]); }},
    {v1::VaultType::GCPSecretsManager,
     {"project-id"},
     [](const Options& o) -> Built {
       return std::unique_ptr<Vault>(std::make_unique<gcp::SecretManager>(o["project-id"]));
     }},
    {v1::VaultType::AWSSecretsManager, {}, [](const Options&) { return Aws(true); }},
    {v1::VaultType::AWSParameterStore, {}, [](const Options&) { return Aws(false); }},
    {v1::VaultType::GCPBerglas,
     {"project-id", "kms-key-id", "bucket-name"},
     [](const Options& o) -> Built {
       std::vector<gcp::Berglas::Option> options;
       // Options are added only when set. Without a bucket the storage type stays empty as well,
       // and Berglas::Set then refuses to write, while Get and Delete take the bucket from the id.
       if (!o["kms-key-id"].empty()) options.push_back(gcp::WithKmsKey(o["kms-key-id"]));
       if (!o["bucket-name"].empty()) options.push_back(gcp::WithBucket(o["bucket-name"]));
       return std::unique_ptr<Vault>(gcp::NewBerglas(o["project-id"], options));
     }},
    {v1::VaultType::Memory, {}, [](const Options&) -> Built { return memory::New(); }},
};

}  // namespace

Result<std::unique_ptr<Vault>> New(const v1::VaultConfiguration* configuration) {
  if (configuration == nullptr) return Fail("vault configuration cannot be empty");
  const std::string type = v1::VaultType_Name(configuration->Type);
  // Only the name and type are logged, since the options may hold a password or token.
  logger::Debug()
      .Str("vault-name", configuration->Name)
      .Str("vault-type", type)
      .Msg("initialize new vault");
  for (const auto& row : kRows) {
    if (row.type == configuration->Type) return row.build(Options(*configuration, row.options));
  }
  return Fail("could not connect to vault: " + configuration->Name + " (" + type + ")");
}

}  // namespace kyt::vault::config
