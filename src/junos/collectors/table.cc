// The collectors of the root fields, by field name.
#include <algorithm>

#include "junos/collectors/collectors.h"

namespace kyt::junos::collectors {

namespace {

// Leaves the single-resource pointer null, as One leaves the list pointer null, so the pointer
// that is set tells whether an entry yields a list or one resource.
RootFieldCollector List(std::string_view field, Result<ResourceList> (*fn)(const Context&)) {
  return {field, fn, nullptr};
}
RootFieldCollector One(std::string_view field, Result<ResourcePtr> (*fn)(const Context&)) {
  return {field, nullptr, fn};
}

}  // namespace

const std::vector<RootFieldCollector>& RootFieldCollectors() {
  // Built at the first call and constant from then on, so the pointers FindRootFieldCollector
  // hands out into it stay good until the process exits.
  static const std::vector<RootFieldCollector> table = {
      One("system", junosSystem),
      List("interfaces", interfaces),
      List("routingEngines", routingEngines),
      List("alarms", alarms),
      List("securityPolicies", securityPolicies),
      List("securityZones", securityZones),
      List("natRules", natRules),
      List("ipsecSecurityAssociations", ipsecSecurityAssociations),
      List("screenProfiles", screenProfiles),
      List("routes", routes),
      List("bgpNeighbors", bgpNeighbors),
      List("ospfNeighbors", ospfNeighbors),
      List("users", users),
      List("ntpPeers", ntpPeers),
      List("syslogHosts", syslogHosts),
      List("snmpCommunities", snmpCommunities),
      One("dns", dns),
      List("licenses", licenses),
      List("vlans", vlans),
      List("lags", lags),
      One("chassis", chassis),
      List("chassisEnvironment", chassisEnvironment),
      List("redundancyGroups", redundancyGroups),
      List("certificates", certificates),
      One("sshConfig", sshConfig),
      List("loginClasses", loginClasses),
      List("services", services),
      List("firewallFilters", firewallFilters),
  };
  return table;
}

// Scans the table in order, so the first of two entries with one name would win; a name that is
// not there gives null. The match is exact, case included: "bgpNeighbors" is found, "bgpneighbors"
// is not.
const RootFieldCollector* FindRootFieldCollector(std::string_view field) {
  const auto& t = RootFieldCollectors();
  auto it = std::find_if(t.begin(), t.end(), [&](const auto& c) { return c.field == field; });
  return it == t.end() ? nullptr : &*it;
}

}  // namespace kyt::junos::collectors
