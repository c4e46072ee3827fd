// The secret-store contract and the names of secret-store kinds.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "vault/vault.kyt.h"

namespace kyt::vault {

namespace v1 = ::tarvoln::providers::v1;

// The caller's deadline and cancellation for one secret-store call.
struct Context {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* cancelled = nullptr;

  bool Done() const {
    return std::chrono::steady_clock::now() >= deadline ||
           (cancelled != nullptr && cancelled->load());
  }
};

// A secret store; every back end implements it.
class Vault {
 public:
  virtual ~Vault() = default;
  virtual Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx,
                                                       const v1::Empty& req) = 0;
  virtual Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) = 0;
  virtual Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) = 0;
  virtual Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx,
                                                    const v1::Secret& secret) = 0;
};

// The replies back ends build: About's store name, and a secret as Get returns it.
std::unique_ptr<v1::VaultInfo> NewVaultInfo(std::string name);
std::unique_ptr<v1::Secret> NewSecret(std::string key, std::string data,
                                      v1::SecretEncoding encoding, std::string label = {});

// Shared status errors that back ends return as these very values.
const Error& ErrSecretNotFound();        // NotFound, "secret not found"
const Error& ErrDeleteNotImplemented();  // Unimplemented, "delete not implemented"

// A kind by its kebab name (any case, blanks around it allowed) or by its exact value name.
Result<v1::VaultType> NewVaultType(std::string_view text);
// The kebab name; empty for a missing value or a number without one.
std::string Value(const v1::VaultType* type);

}  // namespace kyt::vault
