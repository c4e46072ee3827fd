// Local certificates of the device's public-key infrastructure.
#include <string>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

// Dates stay as the device writes them.
Result<ResourceList> certificates(const Context& ctx) {
  // Built on the first call and reused by later ones. Each row gives a resource field, how its
  // text is read and its path, which starts below the certificate element named above the rows.
  // The key size is the one column read as a number.
  static const ColumnCollector c(
      {Request::Via::kRPC, "<get-pki-local-certificate/>", "get-pki-local-certificate failed",
       "could not parse certificate information"},
      "x509-pki-certificate-info-list/pkid-x509-certificate-information", "junos.certificate",
      {
          {"name", Reading::kTrimmed, "identifier"},
          {"subject", Reading::kTrimmed, "issue-info/recipient"},
          {"issuer", Reading::kTrimmed, "issue-info/issued-by"},
          {"notBefore", Reading::kTrimmed, "validity/not-before"},
          {"notAfter", Reading::kTrimmed, "validity/not-after"},
          {"algorithm", Reading::kTrimmed, "public-key/public-key-algorithm"},
          {"keySize", Reading::kDecimal, "public-key/public-key-length"},
      });
  // The device and the resource creator come in through ctx, so the shared table stays constant
  // between calls.
  return c(ctx);
}

}  // namespace kyt::junos::collectors
