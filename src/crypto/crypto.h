// Small wrappers over OpenSSL for what the HTTP clients sign and seal: digests, HMAC, random ids,
// base64url, RS256 signatures and AES-256-GCM. Keys and secrets pass through; nothing is logged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::crypto {

std::string Sha256(std::string_view data);                            // 32 raw bytes
std::string HmacSha256(std::string_view key, std::string_view data);  // 32 raw bytes

// Bytes from OpenSSL's generator; fails only when the generator does.
Result<std::string> RandomBytes(std::size_t n);
// A random version-4 UUID, 36 lower-case characters in groups 8-4-4-4-12.
Result<std::string> UuidV4();

// RSASSA-PKCS1-v1_5 with SHA-256 over `data`, keyed by a PEM private key (PKCS#8 or PKCS#1).
Result<std::string> SignRs256(std::string_view private_key_pem, std::string_view data);

// AES-256-GCM with a 12-byte nonce; the result is ciphertext followed by the 16-byte tag.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view aad = {});
// The reverse; a wrong key, nonce, AAD or a changed byte fails the tag check.
Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed, std::string_view aad = {});

// Overwrites the text's bytes with zeros in a way the compiler keeps: for a secret's copy that
// is done with, so that freed memory does not hold it.
void Wipe(std::string& secret);

// CRC-32C (Castagnoli), as cloud APIs report payload checksums.
uint32_t Crc32c(std::string_view data);

// Makes OpenSSL leave its state alone at exit; to be called before anything else uses it. Worker
// threads that used it may still be ending when the process exits, and their ending frees their
// share of that state: a clean-up at exit would race them. The system frees it all anyway.
void KeepStateAtExit();

}  // namespace kyt::crypto
