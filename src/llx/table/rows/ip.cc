// IP addresses.
#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_ip.h"
#include "llx/table/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != against null, empty and IP addresses.
Rows equality() {
  using namespace types;
  // The null and empty tests are the string handlers, so a change to those reaches IP addresses
  // too. ipCmpIP and ipNotIP also serve a string on the left, through TextIPRows.
  return {
      Op("==", Nil, stringCmpNilV2),     Op("!=", Nil, stringNotNilV2),
      Op("==", Empty, stringCmpEmptyV2), Op("!=", Empty, stringNotEmptyV2),
      Op("==", types::IP, ipCmpIP),      Op("!=", types::IP, ipNotIP),
  };
}

// Methods.
Rows methods() {
  // Unlabelled wraps the whole list, so a method added inside it goes without a label as well.
  return Unlabelled(Rows{
      Method("address", ipAddress),
      Method("cidr", ipCIDR),
      Method("inRange", ipInRange),
      Method("isPublic", ipIsPublic),
      Method("isUnspecified", ipUnspecified),
      Method("prefix", ipPrefix),
      Method("prefixLength", ipPrefixLength),
      Method("subnet", ipSubnet),
      Method("suffix", ipSuffix),
      Method("version", ipVersion),
  });
}

}  // namespace

Rows IPRows() { return Join({equality(), methods()}); }

}  // namespace kyt::llx
