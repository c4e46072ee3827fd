#include "goplugin/tls.h"

#include <gtest/gtest.h>

#include <vector>

namespace kyt::goplugin {
namespace {

TEST(Base64, RawStandardForm) {
  struct Case {
    std::string plain;
    const char* encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
      {std::string("\xfb\xef", 2), "++8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64Raw(c.plain), c.encoded);
    auto back = DecodeBase64(c.encoded);
    ASSERT_TRUE(back) << c.encoded;
    EXPECT_EQ(*back, c.plain);
  }
  // The padded form is read as well; broken input is refused.
  EXPECT_EQ(DecodeBase64("Zm8=").value_or("?"), "fo");
  for (const char* bad : {"Z", "Zm9v!", "Zh", "Zm9=v"}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

TEST(Certificate, GeneratedOneIsUsable) {
  auto a = GenerateCertificate();
  ASSERT_TRUE(a) << a.error().Message();
  auto b = GenerateCertificate();
  ASSERT_TRUE(b);
  EXPECT_NE(a->der, b->der);
  EXPECT_TRUE(CheckCertificatePem(a->certPem));
  EXPECT_NE(a->keyPem.find("PRIVATE KEY"), std::string::npos);
  // What the handshake carries turns back into the same certificate.
  auto der = DecodeBase64(EncodeBase64Raw(a->der));
  ASSERT_TRUE(der);
  auto pem = CertificateDerToPem(*der);
  ASSERT_TRUE(pem) << pem.error().Message();
  EXPECT_EQ(*pem, a->certPem);
}

TEST(Certificate, RefusesWhatIsNoCertificate) {
  EXPECT_FALSE(CheckCertificatePem(""));
  EXPECT_FALSE(CheckCertificatePem("hello"));
  EXPECT_FALSE(
      CheckCertificatePem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
  EXPECT_FALSE(CertificateDerToPem(""));
  EXPECT_FALSE(CertificateDerToPem("\x30\x03\x02\x01\x01"));
  auto a = GenerateCertificate();
  ASSERT_TRUE(a);
  EXPECT_FALSE(CertificateDerToPem(a->der + "x"));  // trailing bytes
  EXPECT_FALSE(CertificateDerToPem(a->der.substr(0, a->der.size() - 1)));
}

}  // namespace
}  // namespace kyt::goplugin
