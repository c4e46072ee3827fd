/*
 * Checks the certificates made for mutual TLS. A new one must pass the PEM check and come back
 * unchanged from the base64 form that the handshake line carries, while input that is not exactly
 * one certificate must be refused.
 */
#include "goplugin/tls.h"
#include "utils/strings.h"

#include <gtest/gtest.h>

#include <vector>

namespace kyt::goplugin {
namespace {

TEST(Certificate, GeneratedOneIsUsable) {
  auto a = GenerateCertificate();
  ASSERT_TRUE(a) << a.error().Message();
  auto b = GenerateCertificate();
  ASSERT_TRUE(b);
  // Two calls must not give the same certificate, so a fixed or cached one would fail here.
  EXPECT_NE(a->der, b->der);
  EXPECT_TRUE(CheckCertificatePem(a->certPem));
  EXPECT_NE(a->keyPem.find("PRIVATE KEY"), std::string::npos);
  // What the handshake carries turns back into the same certificate.
  auto der = DecodeBase64Unpadded(EncodeBase64Unpadded(a->der));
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
  // Starting from a good certificate leaves the length as the only thing wrong: one byte too many,
  // then one too few.
  auto a = GenerateCertificate();
  ASSERT_TRUE(a);
  EXPECT_FALSE(CertificateDerToPem(a->der + "x"));  // trailing bytes
  EXPECT_FALSE(CertificateDerToPem(a->der.substr(0, a->der.size() - 1)));
}

}  // namespace
}  // namespace kyt::goplugin
