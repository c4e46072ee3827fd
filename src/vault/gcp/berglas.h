// Berglas: secrets kept as Cloud Storage objects whose body is an envelope sealed under a data key
// that Cloud KMS wraps (see envelope.h). A secret id is "storage/BUCKET/OBJECT"; the object name
// may itself hold "/".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vault/vault.h"

namespace kyt::vault::gcp {

class Berglas final : public vault::Vault {
 public:
  using Option = std::function<void(Berglas&)>;
  explicit Berglas(std::string project_id) : project_id_(std::move(project_id)) {}

  Result<std::unique_ptr<v1::VaultInfo>> About(const Context& ctx, const v1::Empty& req) override;
  // Removes every generation of the object.
  Result<std::unique_ptr<v1::Empty>> Delete(const Context& ctx, const v1::SecretID& id) override;
  // The latest generation, decrypted.
  Result<std::unique_ptr<v1::Secret>> Get(const Context& ctx, const v1::SecretID& id) override;
  // Writes the object named by the key in the store's bucket, creating it when missing.
  Result<std::unique_ptr<v1::SecretID>> Set(const Context& ctx, const v1::Secret& secret) override;

  const std::string& projectID() const { return project_id_; }
  const std::string& storageType() const { return storage_type_; }
  const std::string& kmsKeyID() const { return kms_key_id_; }
  const std::string& bucket() const { return bucket_; }

 private:
  friend Option WithKmsKey(std::string id);
  friend Option WithBucket(std::string name);

  std::string project_id_;
  std::string storage_type_;
  std::string kms_key_id_;
  std::string bucket_;
};

Berglas::Option WithKmsKey(std::string id);
// Storage type "storage" in the named bucket.
Berglas::Option WithBucket(std::string name);
std::unique_ptr<Berglas> NewBerglas(std::string project_id,
                                    const std::vector<Berglas::Option>& options = {});

// A KMS key name (projects/P/locations/L/keyRings/R/cryptoKeys/K, with /cryptoKeyVersions/N when
// `allow_version`) as a URL path, each segment checked and encoded.
Result<std::string> KmsKeyPath(std::string_view name, bool allow_version);

}  // namespace kyt::vault::gcp
