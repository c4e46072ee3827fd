/*
 * Serves two vaults over the JSON client: Secrets Manager, which reads and writes, and Parameter
 * Store, which only reads. Both Get methods take the region from the ARN in the id, so a secret
 * may live outside the configured region, whereas Set uses the configured one. Set returns the ARN
 * as the id, which is the form Get expects. When the service call fails or its data cannot be
 * decoded, Get logs the cause at debug level and the caller sees only the not-found error.
 */
#include "vault/aws/secrets_manager.h"

#include "crypto/crypto.h"
#include "logger/logger.h"
#include "utils/strings.h"
#include "vault/aws/arn.h"
#include "vault/aws/client.h"

namespace kyt::vault::aws {

namespace {

using json = nlohmann::json;

Result<std::unique_ptr<v1::SecretID>> ArnOf(const json& reply) {
  if (!reply.contains("ARN") || !reply["ARN"].is_string()) return Fail("reply holds no ARN");
  auto id = std::make_unique<v1::SecretID>();
  id->Key = reply["ARN"].get<std::string>();
  return id;
}

// Create and update carry the same data; the request token makes retries idempotent.
Result<json> WriteInput(const v1::Secret& secret, const std::string& kms, const char* id_field) {
  // Each call makes a fresh token, so a create and the update that may follow it carry different
  // ones.
  KYT_ASSIGN_OR_RETURN(std::string token, crypto::UuidV4());
  // id_field is "Name" for CreateSecret and "SecretId" for UpdateSecret. The data goes as base64
  // because JSON strings cannot hold arbitrary bytes.
  json in = {{id_field, secret.Key},
             {"SecretBinary", EncodeBase64(secret.Data)},
             {"ClientRequestToken", token}};
  if (!kms.empty()) in["KmsKeyId"] = kms;
  return in;
}

}  // namespace

Result<std::unique_ptr<v1::VaultInfo>> SecretsManager::About(const Context&, const v1::Empty&) {
  return NewVaultInfo("AWS Secrets Manager");
}

Result<std::unique_ptr<v1::Empty>> SecretsManager::Delete(const Context&, const v1::SecretID&) {
  return Fail(ErrDeleteNotImplemented());
}

Result<std::unique_ptr<v1::Secret>> SecretsManager::Get(const Context& ctx,
                                                        const v1::SecretID& id) {
  KYT_ASSIGN_OR_RETURN(Arn arn, ParseArn(id.Key));
  // Works on a copy because the region changes for this call alone. The copy still points at the
  // same credentials provider and its cache.
  Config cfg = cfg_;
  cfg.region = arn.region;
  const JsonClient client(kSecretsManager, std::move(cfg));
  logger::Debug().Str("secret-id", id.Key).Msg("getting cred from aws secrets manager");
  auto reply = client.Call(ctx, "GetSecretValue", {{"SecretId", id.Key}});
  // Stays unset on a failed call or on base64 that does not decode; a reply with neither field
  // counts as an empty secret.
  std::optional<std::string> data;
  if (reply) {
    if (auto s = reply->find("SecretString"); s != reply->end() && s->is_string()) {
      data = s->get<std::string>();
    } else if (auto b = reply->find("SecretBinary"); b != reply->end() && b->is_string()) {
      if (auto bytes = DecodeBase64IgnoringLineBreaks(b->get<std::string>())) data = *bytes;
    } else {
      data = std::string();
    }
  }
  if (!data) {
    Error e = reply ? Error::New("reply holds undecodable secret data") : reply.error();
    logger::Debug()
        .Err(e)
        .Str("secret-id", id.Key)
        .Msg("could not retrieve secret from aws secret manager");
    return Fail(ErrSecretNotFound());
  }
  return NewSecret(id.Key, std::move(*data), v1::SecretEncoding::encoding_binary);
}

Result<std::unique_ptr<v1::SecretID>> SecretsManager::Set(const Context& ctx,
                                                          const v1::Secret& secret) {
  const JsonClient client(kSecretsManager, cfg_);
  KYT_ASSIGN_OR_RETURN(json create, WriteInput(secret, kmsKeyID, "Name"));
  // Create is tried first, without asking whether the name exists, so nothing can change between a
  // check and the write. Only ResourceExistsException leads to the update; other errors go back as
  // they are.
  auto created = client.Call(ctx, "CreateSecret", create);
  if (created) return ArnOf(*created);
  const auto* api = created.error().As<ApiError>();
  if (api == nullptr || api->Code() != "ResourceExistsException") return Fail(created.error());

  KYT_ASSIGN_OR_RETURN(json update, WriteInput(secret, kmsKeyID, "SecretId"));
  KYT_ASSIGN_OR_RETURN(json updated, client.Call(ctx, "UpdateSecret", update));
  return ArnOf(updated);
}

std::unique_ptr<SecretsManager> NewSecretsManager(
    Config cfg, const std::vector<SecretsManager::Option>& options) {
  auto sm = std::make_unique<SecretsManager>(std::move(cfg));
  // Options run in order on the finished object, so the last one to set kmsKeyID wins.
  for (const auto& o : options) o(*sm);
  return sm;
}

std::string ParameterName(std::string_view resource) {
  // Only the word goes; the slash stays because it begins the name. A resource without the prefix
  // is returned unchanged.
  if (resource.starts_with("parameter/"))
    resource.remove_prefix(std::string_view("parameter").size());
  return std::string(resource);
}

Result<std::unique_ptr<v1::VaultInfo>> ParameterStore::About(const Context&, const v1::Empty&) {
  return NewVaultInfo("AWS Parameter Store");
}

Result<std::unique_ptr<v1::Empty>> ParameterStore::Delete(const Context&, const v1::SecretID&) {
  return Fail(ErrDeleteNotImplemented());
}

Result<std::unique_ptr<v1::Secret>> ParameterStore::Get(const Context& ctx,
                                                        const v1::SecretID& id) {
  KYT_ASSIGN_OR_RETURN(Arn arn, ParseArn(id.Key));
  Config cfg = cfg_;
  cfg.region = arn.region;
  const JsonClient client(kSsm, std::move(cfg));
  const std::string name = ParameterName(arn.resource);
  auto reply = client.Call(ctx, "GetParameter", {{"Name", name}, {"WithDecryption", true}});
  if (!reply) {
    logger::Debug()
        .Err(reply.error())
        .Str("secret-id", id.Key)
        .Msg("could not retrieve parameter from aws parameter store");
    return Fail(ErrSecretNotFound());
  }
  std::string data;
  // A reply without a string Value gives an empty secret, not an error.
  if (auto p = reply->find("Parameter"); p != reply->end() && p->is_object()) {
    if (auto v = p->find("Value"); v != p->end() && v->is_string()) data = v->get<std::string>();
  }
  return NewSecret(id.Key, std::move(data), v1::SecretEncoding::encoding_binary);
}

Result<std::unique_ptr<v1::SecretID>> ParameterStore::Set(const Context&, const v1::Secret&) {
  return Fail("not implemented");
}

}  // namespace kyt::vault::aws
