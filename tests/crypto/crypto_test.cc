/*
 * Checks digests, UUIDs, AES-GCM sealing and RS256 signing against fixed answers, or against
 * OpenSSL itself where the key is new on each run. Each test stands alone and shares no state with
 * the others. Refusals are compared by their exact message, so rewording an error in the library
 * fails these tests too.
 */
#include "crypto/crypto.h"
#include "utils/strings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <regex>

namespace kyt::crypto {
namespace {

TEST(Crypto, DigestsAgainstPublishedVectors) {
  EXPECT_EQ(EncodeHex(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(EncodeHex(Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2.
  EXPECT_EQ(EncodeHex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The standard check input for CRC-32C; the common CRC-32 gives 0xCBF43926 for the same digits,
  // so a mixed-up polynomial shows here.
  EXPECT_EQ(Crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(Crc32c(""), 0u);
}

TEST(Crypto, UuidV4Form) {
  // The fixed 4 is the version digit, and [89ab] holds the variant, whose top two bits are 10 (8
  // is 1000, b is 1011). Upper-case hex does not match.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = UuidV4();
  auto b = UuidV4();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_NE(*a, *b);
}

TEST(Crypto, AesGcmKnownAnswerAndTamper) {
  // The all-zero key and nonce with an empty message: the published tag.
  const std::string key(32, '\0'), nonce(12, '\0');
  auto sealed = AesGcmSeal(key, nonce, "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(EncodeHex(*sealed), "530f8afbc74536b9a963b4f1c4cb738b");
  // One zero block: ciphertext then tag.
  auto block = AesGcmSeal(key, nonce, std::string(16, '\0'));
  ASSERT_TRUE(block);
  // 64 hex digits are 32 bytes: 16 of ciphertext, as long as the message, then the 16-byte tag.
  EXPECT_EQ(EncodeHex(*block), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  auto s = AesGcmSeal(key, nonce, "secret", "name");
  ASSERT_TRUE(s);
  EXPECT_EQ(AesGcmOpen(key, nonce, *s, "name"), "secret");
  // Each row changes one argument of the successful open above, so the refusal can only come from
  // that change. "abc" has 3 bytes, fewer than the tag alone.
  const struct {
    const char* what;
    std::string key, nonce, sealed, aad, want;
  } bad[] = {
      {"other AAD", key, nonce, *s, "other", "message authentication failed"},
      {"changed byte", key, nonce, std::string(1, char((*s)[0] ^ 1)) + s->substr(1), "name",
       "message authentication failed"},
      {"other key", std::string(32, 'k'), nonce, *s, "name", "message authentication failed"},
      {"short key", "k", nonce, *s, "name", "AES-256-GCM needs a 32-byte key"},
      {"short nonce", key, "n", *s, "name", "AES-256-GCM needs a 12-byte nonce"},
      {"no tag", key, nonce, "abc", "name", "sealed data is too short"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    auto got = AesGcmOpen(c.key, c.nonce, c.sealed, c.aad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(Crypto, Rs256VerifiesWithThePublicKey) {
  EVP_PKEY* raw = EVP_RSA_gen(2048);
  ASSERT_NE(raw, nullptr);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);  // PKCS#8
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // Copied because `data` points into memory the BIO owns, which BIO_free releases.
  const std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);

  auto sig = SignRs256(pem, "header.claims");
  ASSERT_TRUE(sig) << sig.error().Message();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // With no padding set, OpenSSL verifies RSA with PKCS#1 v1.5, the scheme RS256 prescribes; a PSS
  // signature would fail.
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>("header.claims"), 13),
            1);
  EVP_MD_CTX_free(ctx);

  EXPECT_EQ(SignRs256("not a key", "x").error().Message(), "private key is not a PEM RSA key");
  // An EC key is well-formed PEM, so it gets past the parsing error above and reaches the check of
  // the key type.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
  const long ec_len = BIO_get_mem_data(bio, &data);
  const std::string ec_pem(data, static_cast<size_t>(ec_len));
  BIO_free(bio);
  EVP_PKEY_free(ec);
  EXPECT_EQ(SignRs256(ec_pem, "x").error().Message(), "private key is not an RSA key");
}

}  // namespace
}  // namespace kyt::crypto
