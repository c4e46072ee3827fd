// Keys made fresh for a test, in the PEM forms a service account might hand over, and a reader
// of compact tokens that checks the ES384 signature with OpenSSL.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "utils/strings.h"

namespace kyt::testing {

using PKey = std::shared_ptr<EVP_PKEY>;

inline PKey GenerateKey(const char* kind, const char* curve = nullptr) {
  EVP_PKEY* k = curve != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, kind, curve)
                : std::string_view(kind) == "RSA"
                    ? EVP_PKEY_Q_keygen(nullptr, nullptr, kind, size_t{2048})
                    : EVP_PKEY_Q_keygen(nullptr, nullptr, kind);
  if (k == nullptr) throw std::runtime_error("key generation failed");
  return PKey(k, &EVP_PKEY_free);
}

inline std::string drain(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// "-----BEGIN PRIVATE KEY-----": PKCS#8.
inline std::string PKCS8PEM(const PKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio);
}

// The key type's own form: SEC 1 for EC keys, PKCS#1 for RSA keys.
inline std::string TraditionalPEM(const PKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio);
}

inline std::string PKCS8DER(const PKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  i2d_PKCS8PrivateKey_bio(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio);
}

inline std::string PEMOf(const char* label, const std::string& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, label, "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  return drain(bio);
}

struct Token {
  nlohmann::json header;
  nlohmann::json claims;
  std::string signingInput;
  std::string signature;  // raw R || S
};

inline Token ParseToken(std::string_view compact) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot; (dot = compact.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(compact.substr(start, dot - start));
  }
  parts.push_back(compact.substr(start));
  if (parts.size() != 3) throw std::runtime_error("token has not three parts");
  auto decode = [](std::string_view part) {
    auto bytes = DecodeBase64Url(part);
    if (!bytes) throw std::runtime_error("bad base64url");
    return *bytes;
  };
  Token t;
  t.header = nlohmann::json::parse(decode(parts[0]));
  t.claims = nlohmann::json::parse(decode(parts[1]));
  t.signingInput = std::string(parts[0]) + "." + std::string(parts[1]);
  t.signature = decode(parts[2]);
  return t;
}

// ES384 with the key's public half: R || S turned back into DER, verified over SHA-384.
inline bool VerifyES384(const PKey& key, const Token& t) {
  if (t.signature.size() != 96) return false;
  auto* raw = reinterpret_cast<const unsigned char*>(t.signature.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw, 48, nullptr), BN_bin2bn(raw + 48, 48, nullptr));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  // Only the public half goes to the verifier.
  unsigned char* pub = nullptr;
  int pubLen = i2d_PUBKEY(key.get(), &pub);
  const unsigned char* p = pub;
  EVP_PKEY* publicKey = d2i_PUBKEY(nullptr, &p, pubLen);
  OPENSSL_free(pub);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha384(), nullptr, publicKey) == 1 &&
            EVP_DigestVerify(ctx, der, static_cast<size_t>(derLen),
                             reinterpret_cast<const unsigned char*>(t.signingInput.data()),
                             t.signingInput.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(publicKey);
  OPENSSL_free(der);
  return ok;
}

}  // namespace kyt::testing
