// The device collectors: one function per lazily computed Junos field and per init step.
//
// Each collector sends one request through the context, decodes the XML reply and creates its
// sub-resources through the context's CreateResource. The binding layer owns the records, the
// cache and the lazy fields; it adapts a runtime to CollectorContext and calls these functions
// from its lazy accessors and init steps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "junos/connection/junos_connection.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::junos::collectors {

// Field name to value; creates a resource instance and fills its fields.
using ArgMap = std::map<std::string, types::RawDataPtr>;
using ResourcePtr = types::ResourcePtr;
using ResourceList = std::vector<ResourcePtr>;

// What a collector needs of its runtime. The binding layer implements it over the runtime's
// JunosConnection (a runtime without one is an internal inconsistency: the adapter stops there).
class CollectorContext {
 public:
  virtual ~CollectorContext() = default;
  // One operational RPC, e.g. "<get-interface-information/>"; the reply in one <rpc-reply>.
  virtual Result<std::string> ExecRPC(std::string_view request) = 0;
  // One subtree of the running configuration; the configuration in one <rpc-reply>.
  virtual Result<std::string> GetConfig(std::string_view filter) = 0;
  // The binding layer's CreateResource: the instance cached under name and id, else the new one.
  virtual Result<ResourcePtr> CreateResource(std::string_view name, ArgMap args) = 0;
  // The system information fetched at connect; nullptr when the connection holds none.
  virtual const SystemInformation* SystemInfo() = 0;
};

// Decimal and octal readings of device numbers: trimmed, whole text, optional sign; 0 when the
// text is no such number, the nearest 64-bit bound when it is out of range. Never fail.
std::int64_t atoi(std::string_view text);
std::int64_t atoiOctal(std::string_view text);

// Text with leading and trailing Unicode white space removed.
std::string trimS(std::string_view text);

// --- Fields of `junos` -----------------------------------------------------------------------
// List collectors return the instances in creation order; single-resource collectors the one
// instance. `system` returns nullptr (and no error) when the connection holds no system
// information: the field is then set and null.
Result<ResourcePtr> system(CollectorContext& ctx);
Result<ResourceList> interfaces(CollectorContext& ctx);
Result<ResourceList> routingEngines(CollectorContext& ctx);
Result<ResourceList> alarms(CollectorContext& ctx);
Result<ResourceList> securityPolicies(CollectorContext& ctx);
Result<ResourceList> securityZones(CollectorContext& ctx);
Result<ResourceList> natRules(CollectorContext& ctx);
Result<ResourceList> ipsecSecurityAssociations(CollectorContext& ctx);
Result<ResourceList> screenProfiles(CollectorContext& ctx);
Result<ResourceList> routes(CollectorContext& ctx);
Result<ResourceList> bgpNeighbors(CollectorContext& ctx);
Result<ResourceList> ospfNeighbors(CollectorContext& ctx);
Result<ResourceList> users(CollectorContext& ctx);
Result<ResourceList> ntpPeers(CollectorContext& ctx);
Result<ResourceList> syslogHosts(CollectorContext& ctx);
Result<ResourceList> snmpCommunities(CollectorContext& ctx);
Result<ResourcePtr> dns(CollectorContext& ctx);
Result<ResourceList> licenses(CollectorContext& ctx);
Result<ResourceList> vlans(CollectorContext& ctx);
Result<ResourceList> lags(CollectorContext& ctx);
Result<ResourcePtr> chassis(CollectorContext& ctx);
Result<ResourceList> chassisEnvironment(CollectorContext& ctx);
Result<ResourceList> redundancyGroups(CollectorContext& ctx);
Result<ResourceList> certificates(CollectorContext& ctx);
Result<ResourcePtr> sshConfig(CollectorContext& ctx);
Result<ResourceList> loginClasses(CollectorContext& ctx);
Result<ResourceList> services(CollectorContext& ctx);
Result<ResourceList> firewallFilters(CollectorContext& ctx);

// --- Lazy fields of sub-resources ------------------------------------------------------------
// `items` of junos.chassis: every module of the inventory at any depth, in pre-order.
Result<ResourceList> items(CollectorContext& ctx);
// `terms` of junos.firewallFilter, given the filter's stored `name` and `family` (the empty text
// for a field that holds no value).
Result<ResourceList> terms(CollectorContext& ctx, std::string_view filter_name,
                           std::string_view family);

// --- Init steps ------------------------------------------------------------------------------
// A non-empty map comes back unchanged and nothing is read. Otherwise the values are fetched and
// returned as a fresh map (empty for junos.system without system information). Request and
// decoding errors are returned unchanged, without context. None returns a finished resource.
Result<ArgMap> initJunosSystem(CollectorContext& ctx, ArgMap args);
Result<ArgMap> initJunosChassis(CollectorContext& ctx, ArgMap args);
Result<ArgMap> initJunosDns(CollectorContext& ctx, ArgMap args);
Result<ArgMap> initJunosSshConfig(CollectorContext& ctx, ArgMap args);

// --- Lookup by field ---------------------------------------------------------------------------
// The collector of one root field of `junos`, for callers driven by a field table. Exactly one of
// `list` and `one` is set.
struct RootFieldCollector {
  std::string_view field;
  std::function<Result<ResourceList>(CollectorContext&)> list;
  std::function<Result<ResourcePtr>(CollectorContext&)> one;
};
// All 28, in the field order of `junos`.
const std::vector<RootFieldCollector>& RootFieldCollectors();
// nullptr for a field that has no collector.
const RootFieldCollector* FindRootFieldCollector(std::string_view field);

}  // namespace kyt::junos::collectors
