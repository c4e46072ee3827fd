// Service-account keys: which PEM texts give a signing key, and the exact refusals.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "rpc/keys.h"
#include "rpc/testing/test_keys.h"

namespace kyt::rpc {
namespace {

using namespace kyt::testing;

// The base64 lines of a PEM text, which no error text may repeat.
std::string body(const std::string& pem) {
  // Skips the BEGIN line and takes the first 40 characters after it. In a text without a newline,
  // npos + 1 wraps to 0, so the piece starts at the beginning.
  size_t start = pem.find('\n') + 1;
  return pem.substr(start, 40);
}

// Replaces until nothing is left to find, so both the BEGIN and END lines change. The new text
// must not contain the old one, or the loop never ends.
std::string relabel(std::string pem, const std::string& from, const std::string& to) {
  for (size_t at; (at = pem.find(from)) != std::string::npos;) pem.replace(at, from.size(), to);
  return pem;
}

TEST(PrivateKeyFromBytes, Table) {
  const PKey p384 = GenerateKey("EC", "P-384");
  const PKey p256 = GenerateKey("EC", "P-256");
  const PKey rsa = GenerateKey("RSA");
  const PKey ed = GenerateKey("ED25519");
  const std::string p8 = PKCS8PEM(p384);
  struct Case {
    const char* what;
    std::string pem;
    const char* error;  // nullptr: parses
    // The default fits the P-384 rows; only the parsed P-256 row overrides it.
    int bits = 384;
  };
  // The content of the first block decides, not its label, though its BEGIN and END labels must
  // agree. The last row renames only the END line to break that. The curve is not checked at this
  // stage, so P-256 parses, but a key that isn't elliptic-curve is refused. SEC 1 and PKCS#1
  // blocks are recognized far enough to be named in the error.
  const Case cases[] = {
      {"PKCS#8 P-384", p8, nullptr},
      {"any block label", relabel(p8, "PRIVATE KEY", "SOMETHING ELSE"), nullptr},
      {"text before the block", "service account key:\n" + p8, nullptr},
      {"only the first block counts", p8 + PKCS8PEM(rsa), nullptr},
      {"another curve parses; signing refuses it", PKCS8PEM(p256), nullptr, 256},
      {"SEC 1 P-384", TraditionalPEM(p384),
       "not a PKCS#8 private key: the block holds a SEC 1 elliptic-curve key"},
      {"PKCS#1 RSA", TraditionalPEM(rsa),
       "not a PKCS#8 private key: the block holds a PKCS#1 RSA key"},
      {"PKCS#8 RSA", PKCS8PEM(rsa), "AuthKey must be of type ecdsa.PrivateKey"},
      {"PKCS#8 Ed25519", PKCS8PEM(ed), "AuthKey must be of type ecdsa.PrivateKey"},
      {"block of other bytes", PEMOf("PRIVATE KEY", "hello world"), "not a PKCS#8 private key"},
      {"bytes after the key", PEMOf("PRIVATE KEY", PKCS8DER(p384) + std::string("\x05\x00", 2)),
       "not a PKCS#8 private key: trailing data"},
      {"not PEM", "not a key at all", "AuthKey must be a valid .p8 PEM file"},
      {"empty", "", "AuthKey must be a valid .p8 PEM file"},
      {"no end line", p8.substr(0, p8.find("-----END")), "AuthKey must be a valid .p8 PEM file"},
      {"end label differs", relabel(p8, "END PRIVATE KEY", "END OTHER KEY"),
       "AuthKey must be a valid .p8 PEM file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = PrivateKeyFromBytes(c.pem);
    if (c.error == nullptr) {
      ASSERT_TRUE(key) << key.error().Message();
      EXPECT_TRUE(EVP_PKEY_is_a(key->get(), "EC"));
      // The key size tells the curves apart, which the "EC" type above does not.
      EXPECT_EQ(EVP_PKEY_get_bits(key->get()), c.bits);
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().Message(), c.error);
      // An error must not leak key material. Short texts are skipped: for an empty one the
      // searched piece would be empty too, and find reports that as present at position 0.
      if (c.pem.size() > 60) {
        EXPECT_EQ(key.error().Message().find(body(c.pem)), std::string::npos);
      }
    }
  }
}

// The digest is 32 raw bytes, not hex. It contains a zero byte, so without the explicit length the
// wanted string would end after 29 bytes.
TEST(HashPayload, SHA256) {
  EXPECT_EQ(HashPayload("").size(), 32u);
  EXPECT_EQ(HashPayload("abc"),
            std::string("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                        "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
                        32));
}

}  // namespace
}  // namespace kyt::rpc
