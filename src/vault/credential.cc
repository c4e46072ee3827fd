/*
 * Brings credentials into one shape, with the value in Secret and Type saying what it is.
 * ToCredential decodes a stored secret by its encoding, stamps it with the secret's key and then
 * runs PreProcess. PreProcess can also be called alone on a credential from elsewhere.
 */
#include "vault/credential.h"

#include <cstdlib>

#include "utils/strings.h"
#include "wire/wire.h"

namespace kyt::vault {

namespace v1 = ::tarvoln::providers::v1;

// The order of the steps decides which source wins. With private key "K", password "P" and an
// undefined type, the first step sets the type to private_key, so the password step is skipped and
// "P" stays in Password.
void PreProcess(v1::Credential& c) {
  if (!c.PrivateKey.empty()) {
    c.Secret = std::move(c.PrivateKey);
    c.PrivateKey.clear();
    if (c.Type == v1::CredentialType::undefined) c.Type = v1::CredentialType::private_key;
  }
  if ((c.Type == v1::CredentialType::undefined || c.Type == v1::CredentialType::password) &&
      !c.Password.empty()) {
    c.Secret = std::move(c.Password);
    c.Password.clear();
    c.Type = v1::CredentialType::password;
  }
  if (c.Type == v1::CredentialType::env) {
    // getenv is only raced by setenv, which this process does not call once serving.
    const char* value = std::getenv(std::string(StripAsciiWhitespace(c.Env)).c_str());
    c.Secret = value ? value : "";
    c.Type = v1::CredentialType::password;
  }
}

Result<std::unique_ptr<v1::Credential>> ToCredential(const v1::Secret& secret) {
  auto cred = std::make_unique<v1::Credential>();
  Status decoded;
  switch (secret.Encoding) {
    case v1::SecretEncoding::encoding_json:
      decoded = cred->UnmarshalJSON(secret.Data);
      break;
    case v1::SecretEncoding::encoding_proto:
      // The general decoder refuses texts that are not valid UTF-8; ours then reads the record.
      if (!wire::DecodesAs(v1::Credential::kFullName, secret.Data)) {
        decoded = Fail("proto: cannot parse invalid wire-format data");
      } else {
        decoded = cred->UnmarshalVT(secret.Data);
      }
      break;
    case v1::SecretEncoding::encoding_binary:
      cred->Secret = secret.Data;
      break;
    default:
      decoded = Fail("unknown secret encoding");
  }
  if (!decoded) return Fail(Error::Wrap(decoded.error(), "unknown secret format"));
  // Set after decoding, so the secret's own key replaces any id inside the data.
  cred->SecretId = secret.Key;
  PreProcess(*cred);
  return cred;
}

}  // namespace kyt::vault
