// AWS Secrets Manager: secrets read by ARN, written by name (created, or updated when the name is
// taken); a write answers with the secret's ARN.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vault/aws/config.h"
#include "vault/vault.h"

namespace kyt::vault::aws {

class SecretsManager final : public vault::Vault {
 public:
  using Option = std::function<void(SecretsManager&)>;
  explicit SecretsManager(Config cfg) : cfg_(std::move(cfg)) {}

  Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx, const v1::Empty& req) override;
  Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) override;
  Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) override;
  Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx, const v1::Secret& secret) override;

  // The KMS key of writes; empty: the service's default key.
  std::string kmsKeyID;

 private:
  Config cfg_;
};

std::unique_ptr<SecretsManager> NewSecretsManager(
    Config cfg, const std::vector<SecretsManager::Option>& options = {});

// AWS Systems Manager Parameter Store: parameters read by ARN with decryption; no writes.
class ParameterStore final : public vault::Vault {
 public:
  explicit ParameterStore(Config cfg) : cfg_(std::move(cfg)) {}

  Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx, const v1::Empty& req) override;
  Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) override;
  Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) override;
  Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx, const v1::Secret& secret) override;

 private:
  Config cfg_;
};

// The parameter an ARN's resource names: "parameter/app/db" is the hierarchical "/app/db".
std::string ParameterName(std::string_view resource);

}  // namespace kyt::vault::aws
