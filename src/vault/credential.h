// Normalising logins and decoding stored secrets into them.
#pragma once

#include <memory>

#include "utils/error.h"
#include "vault/vault.kyt.h"

namespace kyt::vault {

// Folds the inline private key, password or environment variable into `Secret` and settles the
// type. User, secret id and key path stay; no file is read.
void PreProcess(::tarvoln::providers::v1::Credential& cred);

// The credential a stored secret holds, by its encoding, normalised and keyed by the secret's key.
Result<std::unique_ptr<::tarvoln::providers::v1::Credential>> ToCredential(
    const ::tarvoln::providers::v1::Secret& secret);

}  // namespace kyt::vault
