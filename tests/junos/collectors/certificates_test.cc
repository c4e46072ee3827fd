/*
 * Feeds canned replies to the certificates collector through a DeviceContext and checks the
 * resources it returns. One test covers the fields, their trimming and the ids, and the other the
 * replies that hold no list at the place where the collector looks.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// Wraps the entries in the list element with its namespace, which the collector must accept on the
// element.
std::string CertList(const std::string& entries) {
  return "<x509-pki-certificate-info-list xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-pki\">" +
         entries + "</x509-pki-certificate-info-list>";
}

// The reply runs from a full entry to an empty one. White space is cut at both ends only: the two
// blanks inside "Dec  2" stay.
TEST(Certificates, EntriesFieldsAndIds) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-pki-local-certificate/>",
      CertList(
          "<pkid-x509-certificate-information><identifier>\nsrx-vpn\n</identifier><version>3</version>"
          "<issue-info><issued-by> CN=Lab CA, O=Example </issued-by><recipient>CN=fw-edge-01</recipient></issue-info>"
          "<validity><not-before>Dec  2 06:45:00 2024 UTC</not-before><not-after>Dec  2 06:45:00 2026 UTC</not-after></validity>"
          "<public-key><public-key-algorithm>rsaEncryption</public-key-algorithm><public-key-length>2048</public-key-length></public-key>"
          "</pkid-x509-certificate-information>"
          "<pkid-x509-certificate-information><identifier>ecdsa</identifier><public-key><public-key-length>256 bits</public-key-length>"
          "</public-key></pkid-x509-certificate-information>"
          "<pkid-x509-certificate-information/><pkid-x509-certificate-information><version>1</version></pkid-x509-certificate-information>"));
  auto r = certificates(ctx);
  ASSERT_TRUE(r);
  // The last two entries have no identifier, so both ids end at the slash.
  EXPECT_EQ(Ids(*r),
            (std::vector<std::string>{"junos.certificate/srx-vpn", "junos.certificate/ecdsa",
                                      "junos.certificate/", "junos.certificate/"}));
  auto list = Instances(*r);
  EXPECT_EQ(list[0]->S("subject"), "CN=fw-edge-01");
  EXPECT_EQ(list[0]->S("issuer"), "CN=Lab CA, O=Example");
  EXPECT_EQ(list[0]->S("notBefore"), "Dec  2 06:45:00 2024 UTC");
  EXPECT_EQ(list[0]->S("notAfter"), "Dec  2 06:45:00 2026 UTC");
  EXPECT_EQ(list[0]->S("algorithm"), "rsaEncryption");
  EXPECT_EQ(list[0]->I("keySize"), 2048);
  EXPECT_EQ(list[1]->I("keySize"), 0);  // a unit after the number
  // A missing element gives an empty text and no error.
  EXPECT_EQ(list[1]->S("notBefore"), "");
  EXPECT_EQ(list[2]->S("algorithm"), "");
  // The empty entry and the one with only a version come out equal, so neither gets a numbered id.
  EXPECT_EQ((*r)[2], (*r)[3]);
}

TEST(Certificates, NoListGivesNothing) {
  // An empty list, a foreign element and a list one level too deep all succeed with no
  // certificates. The wrapped one holds a valid entry, which shows that the list is not searched
  // for at any depth.
  for (
      const std::string& body :
      {CertList(""), std::string("<other/>"),
       "<wrapper>" +
           CertList(
               "<pkid-x509-certificate-information><identifier>x</identifier></pkid-x509-certificate-information>") +
           "</wrapper>"}) {
    // A context for each body keeps the reply of one case out of the next.
    DeviceContext ctx;
    ctx.RPCReply("<get-pki-local-certificate/>", body);
    auto r = certificates(ctx);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty()) << body;
  }
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
