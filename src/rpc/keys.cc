#include "rpc/keys.h"

#include <climits>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "crypto/crypto.h"

namespace kyt::rpc {
namespace {

// Frees what OpenSSL handed out and wipes the key bytes on the way.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data != nullptr) OPENSSL_clear_free(data, static_cast<size_t>(len));
  }
};

// Why the block is no PKCS#8 key, naming the two other common key forms.
std::string notPKCS8(const unsigned char* der, long len) {
  // Every form of a key those readers take is one ASN.1 SEQUENCE, and each reader sets up
  // OpenSSL's key decoders up to three times over: bytes that hold no SEQUENCE ask neither.
  const unsigned char* p = der;
  ASN1_SEQUENCE_ANY* sequence = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, len);
  if (sequence == nullptr) return "not a PKCS#8 private key";
  sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free);
  p = der;
  if (EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len)) {
    EVP_PKEY_free(k);
    return "not a PKCS#8 private key: the block holds a SEC 1 elliptic-curve key";
  }
  p = der;
  if (EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len)) {
    EVP_PKEY_free(k);
    return "not a PKCS#8 private key: the block holds a PKCS#1 RSA key";
  }
  return "not a PKCS#8 private key";
}

kyt::Result<PrivateKey> parse(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    return Fail("AuthKey must be a valid .p8 PEM file");
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
  if (!bio) return Fail("could not read the key: out of memory");
  PemBlock block;
  if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.len) != 1 ||
      block.len <= 0) {
    return Fail("AuthKey must be a valid .p8 PEM file");
  }
  const unsigned char* p = block.data;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.len), &PKCS8_PRIV_KEY_INFO_free);
  if (!info) return Fail(notPKCS8(block.data, block.len));
  if (p != block.data + block.len) return Fail("not a PKCS#8 private key: trailing data");
  PrivateKey key(EVP_PKCS82PKEY(info.get()), &EVP_PKEY_free);
  if (!key) return Fail("PKCS#8 private key of an unknown algorithm or with a damaged key");
  if (!EVP_PKEY_is_a(key.get(), "EC")) return Fail("AuthKey must be of type ecdsa.PrivateKey");
  return key;
}

}  // namespace

kyt::Result<PrivateKey> PrivateKeyFromBytes(std::string_view bytes) {
  auto key = parse(bytes);
  // The error queue is per thread; leave nothing behind for the next OpenSSL caller.
  ERR_clear_error();
  return key;
}

std::string HashPayload(std::string_view bytes) { return crypto::Sha256(bytes); }

}  // namespace kyt::rpc
