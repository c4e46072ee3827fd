// Service-account keys: PEM-wrapped PKCS#8 ECDSA private keys, and the payload hash of a request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "utils/error.h"

namespace kyt::rpc {

// The key stays inside OpenSSL: it has no text form and is never printed.
using PrivateKey = std::shared_ptr<EVP_PKEY>;

// The first PEM block (any label, text before it skipped), parsed as PKCS#8; the key must be
// ECDSA. The curve is not checked here: signing refuses keys that are not on P-384.
kyt::Result<PrivateKey> PrivateKeyFromBytes(std::string_view bytes);

// The 32-byte SHA-256 digest.
std::string HashPayload(std::string_view bytes);

}  // namespace kyt::rpc
