// Local certificates of the device's public-key infrastructure.
#include <string>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

struct Certificate {
  std::string identifier, recipient, issued_by, not_before, not_after, algorithm, key_size;
};
struct CertificateReply {
  std::vector<Certificate> certificates;
};

const xml::Record<CertificateReply>& CertificateRecord() {
  static const xml::Record<CertificateReply> r = [] {
    using C = Certificate;
    xml::Record<C> c;
    c.Text("identifier", &C::identifier)
        .Text("issue-info/recipient", &C::recipient)
        .Text("issue-info/issued-by", &C::issued_by)
        .Text("validity/not-before", &C::not_before)
        .Text("validity/not-after", &C::not_after)
        .Text("public-key/public-key-algorithm", &C::algorithm)
        .Text("public-key/public-key-length", &C::key_size);
    xml::Record<CertificateReply> root;
    root.Many("x509-pki-certificate-info-list/pkid-x509-certificate-information",
              &CertificateReply::certificates, c);
    return root;
  }();
  return r;
}

// Dates stay as the device writes them.
const std::vector<Field<Certificate>>& CertificateFields() {
  using C = Certificate;
  static const std::vector<Field<C>> f = {
      TrimmedField("name", &C::identifier),    TrimmedField("subject", &C::recipient),
      TrimmedField("issuer", &C::issued_by),   TrimmedField("notBefore", &C::not_before),
      TrimmedField("notAfter", &C::not_after), TrimmedField("algorithm", &C::algorithm),
      DecimalField("keySize", &C::key_size),
  };
  return f;
}

}  // namespace

Result<ResourceList> certificates(const Context& ctx) {
  return Collect<CertificateReply>(
      ctx,
      RPC("<get-pki-local-certificate/>", "get-pki-local-certificate failed",
          "could not parse certificate information"),
      CertificateRecord(), "junos.certificate",
      [](const CertificateReply& r) { return BuildAll(CertificateFields(), r.certificates); });
}

}  // namespace kyt::junos::collectors
