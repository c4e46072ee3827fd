// HashiCorp Vault: secrets read from the version-2 key-value store mounted at "secret".
//
// The server address is the store's URL, else VAULT_ADDR, else https://127.0.0.1:8200; the token
// is the store's, else VAULT_TOKEN. VAULT_NAMESPACE and VAULT_CACERT apply as the Vault client
// reads them. TLS is always verified; the URL's user information never reaches a log.
#pragma once

#include <memory>
#include <string>

#include "vault/vault.h"

namespace kyt::vault::hashicorp {

class Vault final : public vault::Vault {
 public:
  Vault(std::string url, std::string token);

  Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx, const v1::Empty& req) override;
  Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) override;
  // The pairs stored under secret/data/KEY as a JSON object of texts, encoding json.
  Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) override;
  Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx, const v1::Secret& secret) override;

  const std::string& Address() const { return address_; }
  bool HasToken() const { return !token_.empty(); }

 private:
  std::string address_;
  std::string token_;
};

std::unique_ptr<vault::Vault> New(std::string url, std::string token);

}  // namespace kyt::vault::hashicorp
