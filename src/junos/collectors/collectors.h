// The device collectors: one function per lazily computed Junos field and per init step.
//
// Each collector sends its request to the device, decodes the XML reply and creates its
// sub-resources through the resource creator. The binding layer owns the records, the cache and
// the lazy fields, and calls these functions from its lazy accessors and init steps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "junos/device/device.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::junos::collectors {

using ResourcePtr = types::ResourcePtr;
using ResourceList = std::vector<ResourcePtr>;

// Where a collector's sub-resources are made: the binding layer's CreateResource.
class ResourceCreator {
 public:
  virtual ~ResourceCreator() = default;
  // The instance cached under the name and the id the arguments give, else a new one, cached;
  // fails only when the creation does (its error is passed on unchanged).
  virtual Result<ResourcePtr> CreateResource(std::string_view name, types::Args args) = 0;
  // The id a creation with these arguments gives: their "__id" when they hold one, else the
  // type's default id. Creates nothing.
  virtual std::string IdOf(std::string_view name, const types::Args& args) const = 0;
};

// What every collector works with: the device it reads and where it creates what it read.
struct Context {
  Device& device;
  ResourceCreator& resources;
};

// Decimal and octal readings of device numbers: trimmed, whole text, optional sign; 0 when the
// text is no such number, the nearest 64-bit bound when it is out of range. Never fail.
std::int64_t ReadDecimal(std::string_view text);
std::int64_t ReadOctal(std::string_view text);

// A copy of the text without its leading and trailing Unicode white space (engine::TrimView
// gives the same as a view). Wider than StripAsciiWhitespace on purpose: a no-break or
// other Unicode space around a device's value goes too, as the readings have always trimmed.
std::string StripUnicodeWhitespace(std::string_view text);

// --- Fields of `junos` -----------------------------------------------------------------------
// List collectors return the instances in creation order; single-resource collectors the one
// instance. `junosSystem` (the field `system`) returns nullptr (and no error) when the connection
// holds no system information: the field is then set and null.
Result<ResourcePtr> junosSystem(const Context& ctx);
Result<ResourceList> interfaces(const Context& ctx);
Result<ResourceList> routingEngines(const Context& ctx);
Result<ResourceList> alarms(const Context& ctx);
Result<ResourceList> securityPolicies(const Context& ctx);
Result<ResourceList> securityZones(const Context& ctx);
Result<ResourceList> natRules(const Context& ctx);
Result<ResourceList> ipsecSecurityAssociations(const Context& ctx);
Result<ResourceList> screenProfiles(const Context& ctx);
Result<ResourceList> routes(const Context& ctx);
Result<ResourceList> bgpNeighbors(const Context& ctx);
Result<ResourceList> ospfNeighbors(const Context& ctx);
Result<ResourceList> users(const Context& ctx);
Result<ResourceList> ntpPeers(const Context& ctx);
Result<ResourceList> syslogHosts(const Context& ctx);
Result<ResourceList> snmpCommunities(const Context& ctx);
Result<ResourcePtr> dns(const Context& ctx);
Result<ResourceList> licenses(const Context& ctx);
Result<ResourceList> vlans(const Context& ctx);
Result<ResourceList> lags(const Context& ctx);
Result<ResourcePtr> chassis(const Context& ctx);
Result<ResourceList> chassisEnvironment(const Context& ctx);
Result<ResourceList> redundancyGroups(const Context& ctx);
Result<ResourceList> certificates(const Context& ctx);
Result<ResourcePtr> sshConfig(const Context& ctx);
Result<ResourceList> loginClasses(const Context& ctx);
Result<ResourceList> services(const Context& ctx);
Result<ResourceList> firewallFilters(const Context& ctx);

// --- Lazy fields of sub-resources ------------------------------------------------------------
// `items` of junos.chassis: every module of the inventory at any depth, in pre-order.
Result<ResourceList> items(const Context& ctx);
// `terms` of junos.firewallFilter, given the filter's stored `name` and `family` (the empty text
// for a field that holds no value).
Result<ResourceList> terms(const Context& ctx, std::string_view filter_name,
                           std::string_view family);

// --- Init steps ------------------------------------------------------------------------------
// A non-empty map comes back unchanged and nothing is read. Otherwise the values are fetched and
// returned as a fresh map (empty for junos.system without system information). Request and
// decoding errors are returned unchanged, without context. None returns a finished resource.
Result<types::Args> initJunosSystem(const Context& ctx, types::Args args);
Result<types::Args> initJunosChassis(const Context& ctx, types::Args args);
Result<types::Args> initJunosDns(const Context& ctx, types::Args args);
Result<types::Args> initJunosSshConfig(const Context& ctx, types::Args args);

// --- Lookup by field ---------------------------------------------------------------------------
// The collector of one root field of `junos`, for callers driven by a field table. Exactly one of
// `list` and `one` is set.
struct RootFieldCollector {
  std::string_view field;
  Result<ResourceList> (*list)(const Context&);
  Result<ResourcePtr> (*one)(const Context&);
};
// All 28, in the field order of `junos`.
const std::vector<RootFieldCollector>& RootFieldCollectors();
// nullptr for a field that has no collector.
const RootFieldCollector* FindRootFieldCollector(std::string_view field);

}  // namespace kyt::junos::collectors
