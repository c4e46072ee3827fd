/*
 * Runs each operation in one call over whole in-memory buffers and hands raw bytes back in a
 * std::string. OpenSSL objects sit in owning pointers, so every early return frees them. Sealing
 * and opening share one routine that differs only by direction, and UUIDs draw on the same random
 * source as other callers. The CRC uses no OpenSSL at all, just a table computed at compile time.
 */
#include "crypto/crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include "utils/strings.h"

namespace kyt::crypto {

namespace {

// The free function is a template argument, so the deleter holds no state. unique_ptr skips it for
// null, so a failed allocation needs no special case.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The OpenSSL calls guarded by this take an int length; a larger size would change value in the
// cast.
bool FitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// Entry i is what byte i leaves after eight shifts, lowest bit first. For 128, seven shifts give 1
// and the eighth gives 0x82F63B78.
constexpr std::array<uint32_t, 256> MakeCrc32cTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0x82F63B78u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc32c = MakeCrc32cTable();

enum class GcmDir { kSeal, kOpen };

Result<std::string> Gcm(GcmDir dir, std::string_view key, std::string_view nonce,
                        std::string_view in, std::string_view aad) {
  constexpr std::size_t kTag = 16;
  if (key.size() != 32) return Fail("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != 12) return Fail("AES-256-GCM needs a 12-byte nonce");
  if (!FitsInt(in.size()) || !FitsInt(aad.size())) return Fail("AES-256-GCM input too large");
  // Sealed empty text is exactly the tag, so 16 bytes is the shortest valid input. This check also
  // keeps the subtraction below from wrapping.
  if (dir == GcmDir::kOpen && in.size() < kTag) return Fail("sealed data is too short");
  const std::string_view body = dir == GcmDir::kOpen ? in.substr(0, in.size() - kTag) : in;

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const int enc = dir == GcmDir::kSeal ? 1 : 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded.
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce), enc) != 1) {
    return Fail("AES-256-GCM set-up failed");
  }
  int n = 0;
  // A null output buffer marks the bytes as AAD, which must go in before any of the body.
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &n, U(aad), static_cast<int>(aad.size())) != 1) {
    return Fail("AES-256-GCM failed");
  }
  // The 16 spare bytes receive the tag when sealing and are cut off when opening.
  std::string out(body.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!body.empty() &&
      EVP_CipherUpdate(ctx.get(), o, &len, U(body), static_cast<int>(body.size())) != 1) {
    return Fail("AES-256-GCM failed");
  }
  if (dir == GcmDir::kOpen) {
    // The control call takes a non-const pointer, so the tag is copied out of the read-only view.
    std::string tag(in.substr(in.size() - kTag));
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1) {
      return Fail("AES-256-GCM failed");
    }
  }
  int fin = 0;
  // When opening, this compares the tags. Until it succeeds the bytes in `out` are
  // unauthenticated, so a failure returns none of them.
  if (EVP_CipherFinal_ex(ctx.get(), o + len, &fin) != 1) {
    return Fail(dir == GcmDir::kOpen ? "message authentication failed" : "AES-256-GCM failed");
  }
  len += fin;
  // The tag exists only after the final call. Sealing 4 bytes yields 20, and opening those 20
  // yields 4.
  if (dir == GcmDir::kSeal) {
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, o + len) != 1) {
      return Fail("AES-256-GCM failed");
    }
    out.resize(static_cast<std::size_t>(len) + kTag);
  } else {
    out.resize(static_cast<std::size_t>(len));
  }
  return out;
}

}  // namespace

std::string Sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
             EVP_sha256(), nullptr);
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), U(data), data.size(),
       reinterpret_cast<unsigned char*>(out.data()), &len);
  return out;
}

Result<std::string> RandomBytes(std::size_t n) {
  if (!FitsInt(n)) return Fail("too many random bytes requested");
  std::string out(n, '\0');
  // Zero bytes gives an empty string without asking the generator.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("random generator failed");
  }
  return out;
}

Result<std::string> UuidV4() {
  KYT_ASSIGN_OR_RETURN(auto b, RandomBytes(16));
  std::array<unsigned char, 16> bytes;
  std::memcpy(bytes.data(), b.data(), bytes.size());
  return FormatUuidV4(bytes);
}

Result<std::string> SignRs256(std::string_view private_key_pem, std::string_view data) {
  if (!FitsInt(private_key_pem.size())) return Fail("private key too large");
  // The BIO reads the caller's memory in place, so the PEM text must outlive it.
  BioPtr bio(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  // No passphrase callback: an encrypted key fails instead of prompting.
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(
                        bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                  : nullptr);
  if (!key) return Fail("private key is not a PEM RSA key");
  // The PEM reader also accepts other key types, such as EC, which would sign with a different
  // algorithm.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Fail("private key is not an RSA key");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  // With no output buffer, the signing call only reports the largest signature size, 256 bytes for
  // a 2048-bit key. The second call signs and sets the actual length.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, U(data), data.size()) != 1) {
    return Fail("RS256 signing failed");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, U(data),
                     data.size()) != 1) {
    return Fail("RS256 signing failed");
  }
  sig.resize(len);
  return sig;
}

Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view aad) {
  return Gcm(GcmDir::kSeal, key, nonce, plaintext, aad);
}

Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed, std::string_view aad) {
  return Gcm(GcmDir::kOpen, key, nonce, sealed, aad);
}

// The register starts and ends inverted, so leading zero bytes change the result; empty input
// gives 0.
uint32_t Crc32c(std::string_view data) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = kCrc32c[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// The string keeps its length; only its contents become zeros.
void Wipe(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

void KeepStateAtExit() { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace kyt::crypto
