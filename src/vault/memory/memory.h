// The in-memory secret store: secrets live as long as the store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vault/vault.h"

namespace kyt::vault::memory {

class Vault final : public vault::Vault {
 public:
  Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx, const v1::Empty& req) override;
  // Removes the record; an unknown key is ErrSecretNotFound.
  Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) override;
  // A copy of the stored record, encoding as stored.
  Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) override;
  // Stores a copy under the secret's key, replacing any record there.
  Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx, const v1::Secret& secret) override;

 private:
  // Stores may be shared between threads; the lock keeps the map consistent.
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<v1::Secret>, std::less<>> secrets_;
};

std::unique_ptr<vault::Vault> New();

}  // namespace kyt::vault::memory
