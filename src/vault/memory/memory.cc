/*
 * Keeps secrets in a map under their own keys, with Delete, Get and Set each holding one mutex
 * throughout. Records are cloned on the way in and out, so callers do not share a record with the
 * map.
 */
#include "vault/memory/memory.h"

namespace kyt::vault::memory {

Result<std::unique_ptr<v1::VaultInfo>> Vault::About(const Context&, const v1::Empty&) {
  return NewVaultInfo("In-Memory Vault");
}

Result<std::unique_ptr<v1::Empty>> Vault::Delete(const Context&, const v1::SecretID& id) {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(id.Key);
  if (it == secrets_.end()) return Fail(ErrSecretNotFound());
  secrets_.erase(it);
  return std::make_unique<v1::Empty>();
}

Result<std::unique_ptr<v1::Secret>> Vault::Get(const Context&, const v1::SecretID& id) {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(id.Key);
  if (it == secrets_.end()) return Fail(ErrSecretNotFound());
  // Cloned under the lock, since another thread's Set or Delete could free the record afterwards.
  return it->second->CloneVT();
}

Result<std::unique_ptr<v1::SecretID>> Vault::Set(const Context&, const v1::Secret& secret) {
  std::lock_guard lock(mu_);
  secrets_[secret.Key] = secret.CloneVT();
  auto id = std::make_unique<v1::SecretID>();
  id->Key = secret.Key;
  return id;
}

std::unique_ptr<vault::Vault> New() { return std::make_unique<Vault>(); }

}  // namespace kyt::vault::memory
