/*
 * Supplies what the secret stores share: two status errors, builders for reply messages, and the
 * conversion of vault kinds from and to their names. Each error is a function-local static, so it
 * exists from the first call on, even during static initialisation, and later calls return the
 * same object.
 */
#include "vault/vault.h"

#include "rpc/status.h"
#include "wire/json.h"

namespace kyt::vault {

const Error& ErrSecretNotFound() {
  static const Error e = *rpc::Error(rpc::Code::NotFound, "secret not found");
  return e;
}

const Error& ErrDeleteNotImplemented() {
  static const Error e = *rpc::Error(rpc::Code::Unimplemented, "delete not implemented");
  return e;
}

namespace {
// Made at start like the other tables.
[[maybe_unused]] const bool kErrorsMade = (ErrSecretNotFound(), ErrDeleteNotImplemented(), true);
}  // namespace

std::unique_ptr<v1::VaultInfo> NewVaultInfo(std::string name) {
  auto info = std::make_unique<v1::VaultInfo>();
  info->Name = std::move(name);
  return info;
}

std::unique_ptr<v1::Secret> NewSecret(std::string key, std::string data,
                                      v1::SecretEncoding encoding, std::string label) {
  auto s = std::make_unique<v1::Secret>();
  s->Key = std::move(key);
  s->Label = std::move(label);
  s->Data = std::move(data);
  s->Encoding = encoding;
  return s;
}

Result<v1::VaultType> NewVaultType(std::string_view text) {
  int32_t n;
  // A failed lookup returns here, so n is not read unless it was set.
  KYT_RETURN_IF_ERROR(wire::LookupEnumName(v1::VaultType_json, text, n));
  return static_cast<v1::VaultType>(n);
}

std::string Value(const v1::VaultType* type) {
  if (type == nullptr) return {};
  auto it = v1::vaultTypeKebabNames.find(static_cast<int32_t>(*type));
  // A number without a name gives an empty string, just like a null type.
  return it == v1::vaultTypeKebabNames.end() ? std::string() : std::string(it->second);
}

}  // namespace kyt::vault
