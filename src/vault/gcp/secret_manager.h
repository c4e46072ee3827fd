// Google Cloud Secret Manager: the latest version of a secret of the store's project.
#pragma once

#include <memory>
#include <string>

#include "vault/vault.h"

namespace kyt::vault::gcp {

class SecretManager final : public vault::Vault {
 public:
  explicit SecretManager(std::string project_id) : project_id_(std::move(project_id)) {}

  Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx, const v1::Empty& req) override;
  Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) override;
  // Key a/b.c reads projects/P/secrets/a-b-c/versions/latest.
  Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) override;
  Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx, const v1::Secret& secret) override;

  const std::string& projectID() const { return project_id_; }

 private:
  std::string project_id_;
};

}  // namespace kyt::vault::gcp
