// The operating-system keyring as a secret store: one keyring per service name, opened from the
// first of the allowed kinds that works on this machine.
//
// Kinds: "secret-service" (the desktop's Secret Service over D-Bus), "pass" (the pass password
// store, run without a shell), "keyctl" (the kernel's key management, a keyring named after the
// service in the scope's ring), "file" (one password-encrypted JWE file per item in a folder);
// "wincred", "keychain" and "kwallet" are not supported on this platform. Items are stored in the
// layouts of the common Go keyring library, so items its tools wrote are found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vault/keyring/backend.h"
#include "vault/vault.h"

namespace kyt::vault::keyring {

// The first allowed kind that opens; the failures of all when none does.
Result<std::unique_ptr<Backend>> Open(const Settings& settings);

class Vault final : public vault::Vault {
 public:
  explicit Vault(Settings settings) : settings_(std::move(settings)) {}

  Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx, const v1::Empty& req) override;
  Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) override;
  // The item's key, label and data; encoding json.
  Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) override;
  // Only encodings undefined and json; the encoding is not stored.
  Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx, const v1::Secret& secret) override;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

// The operating system's own keyrings; the file kind is not among them.
std::unique_ptr<Vault> New(std::string service_name);
std::unique_ptr<Vault> NewLinuxKernelKeyring(std::string service_name);
std::unique_ptr<Vault> NewEncryptedFile(std::string service_name, std::string path,
                                        std::string password);

}  // namespace kyt::vault::keyring
