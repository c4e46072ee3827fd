/*
 * Turns a sealed secret into its two-part text and back, and does the AES-GCM step under a data
 * key the caller supplies. Writing runs SealSecret, then FormatEnvelope; reading runs
 * ParseEnvelope, then OpenSecret.
 */
#include "vault/gcp/envelope.h"

#include "crypto/crypto.h"
#include "utils/strings.h"

namespace kyt::vault::gcp {

namespace {
constexpr size_t kNonce = 12;
}

std::string FormatEnvelope(const Envelope& e) {
  return EncodeBase64(e.encrypted_dek) + ":" + EncodeBase64(e.sealed);
}

Result<Envelope> ParseEnvelope(std::string_view body) {
  const size_t colon = body.find(':');
  if (colon == std::string_view::npos) return Fail("invalid ciphertext: not enough parts");
  auto dek = DecodeBase64IgnoringLineBreaks(body.substr(0, colon));
  auto sealed = DecodeBase64IgnoringLineBreaks(body.substr(colon + 1));
  if (!dek || !sealed) return Fail("invalid ciphertext: not base64");
  return Envelope{std::move(*dek), std::move(*sealed)};
}

Result<std::string> SealSecret(std::string_view dek, std::string_view plaintext) {
  KYT_ASSIGN_OR_RETURN(std::string nonce, crypto::RandomBytes(kNonce));
  KYT_ASSIGN_OR_RETURN(std::string sealed, crypto::AesGcmSeal(dek, nonce, plaintext));
  // The nonce goes in front so OpenSecret can split it off at a fixed offset.
  return nonce + sealed;
}

Result<std::string> OpenSecret(std::string_view dek, std::string_view sealed) {
  // Checked before the split, since substr throws when its start lies past the end. Exactly 12
  // bytes passes and leaves AesGcmOpen an empty remainder.
  if (sealed.size() < kNonce) return Fail("invalid ciphertext: too short");
  auto plain = crypto::AesGcmOpen(dek, sealed.substr(0, kNonce), sealed.substr(kNonce));
  if (!plain) return Fail(Error::Wrap(plain.error(), "failed to decrypt secret"));
  return plain;
}

}  // namespace kyt::vault::gcp
