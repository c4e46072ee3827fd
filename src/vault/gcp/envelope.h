// The Berglas object body: base64(encrypted DEK) ":" base64(nonce || ciphertext || tag), the
// secret sealed with AES-256-GCM under a fresh 32-byte data key that Cloud KMS wraps.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::vault::gcp {

struct Envelope {
  std::string encrypted_dek;  // as KMS returned it
  std::string sealed;         // 12-byte nonce, ciphertext, 16-byte tag
};

std::string FormatEnvelope(const Envelope& e);
Result<Envelope> ParseEnvelope(std::string_view body);

// A random nonce; the key must be 32 bytes.
Result<std::string> SealSecret(std::string_view dek, std::string_view plaintext);
Result<std::string> OpenSecret(std::string_view dek, std::string_view sealed);

}  // namespace kyt::vault::gcp
