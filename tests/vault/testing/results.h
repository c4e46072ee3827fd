// Small helpers for the secret-store tables.
#pragma once

#include <string>

#include "utils/error.h"
#include "vault/vault.h"

namespace kyt::testing {

// The error's text, or "<no error>" for a success.
template <class T>
std::string ErrorText(const Result<T>& r) {
  return r ? std::string("<no error>") : r.error().Message();
}

inline ::tarvoln::providers::v1::SecretID SecretId(const std::string& key) {
  ::tarvoln::providers::v1::SecretID id;
  id.Key = key;
  return id;
}

}  // namespace kyt::testing
