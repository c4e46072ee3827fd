// Interface configuration: VLANs and link aggregation groups.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- VLANs ---

struct Vlan {
  std::string name, vlan_id, description, l3_interface;
  std::vector<Named> interfaces;
};
struct VlanReply {
  std::vector<Vlan> vlans;
};

xml::Record<VlanReply> VlanRecord() {
  xml::Record<Vlan> v;
  v.Text("name", &Vlan::name)
      .Text("vlan-id", &Vlan::vlan_id)
      .Text("description", &Vlan::description)
      .Text("l3-interface", &Vlan::l3_interface)
      .Many("interface", &Vlan::interfaces, NamedRecord());
  xml::Record<VlanReply> root;
  root.Many("configuration/vlans/vlan", &VlanReply::vlans, v);
  return root;
}

// The VLAN's own fields; its interfaces come from its entries and the interfaces' configuration.
const std::vector<Field<Vlan>>& VlanFields() {
  static const std::vector<Field<Vlan>> f = {
      TrimmedField("name", &Vlan::name),
      DecimalField("vlanId", &Vlan::vlan_id),
      TrimmedField("description", &Vlan::description),
      TrimmedField("l3Interface", &Vlan::l3_interface),
  };
  return f;
}

// --- the interfaces' configuration: LAG members and options, VLANs of switch ports ---

struct UnitConfig {
  std::string name;
  std::vector<std::string> vlan_members;  // VLAN names, ids, id ranges or "all"
};
struct InterfaceConfig {
  std::string name, description, gig_bundle, ether_bundle, periodic, minimum_links, link_speed;
  bool lacp_active = false, lacp_passive = false;
  std::vector<UnitConfig> units;
};
struct InterfacesReply {
  std::vector<InterfaceConfig> interfaces;
};

xml::Record<InterfacesReply> InterfacesRecord() {
  xml::Record<UnitConfig> u;
  u.Text("name", &UnitConfig::name)
      .Texts("family/ethernet-switching/vlan/members", &UnitConfig::vlan_members);
  using I = InterfaceConfig;
  xml::Record<I> i;
  i.Text("name", &I::name)
      .Text("description", &I::description)
      .Text("gigether-options/ieee-802.3ad/bundle", &I::gig_bundle)
      .Text("ether-options/ieee-802.3ad/bundle", &I::ether_bundle)
      .Flag("aggregated-ether-options/lacp/active", &I::lacp_active)
      .Flag("aggregated-ether-options/lacp/passive", &I::lacp_passive)
      .Text("aggregated-ether-options/lacp/periodic", &I::periodic)
      .Text("aggregated-ether-options/minimum-links", &I::minimum_links)
      .Text("aggregated-ether-options/link-speed", &I::link_speed)
      .Many("unit", &I::units, u);
  xml::Record<InterfacesReply> root;
  root.Many("configuration/interfaces/interface", &InterfacesReply::interfaces, i);
  return root;
}

// Shared by the LAGs and the VLANs' members.
const Source<InterfacesReply>& InterfacesSource() {
  static const auto src =
      Config("<configuration><interfaces/></configuration>", "get interfaces config failed",
             "could not parse interfaces config", InterfacesRecord());
  return src;
}

// --- VLAN members declared on the interfaces ---

// A unit of a switch port and what its members name.
struct SwitchPort {
  std::string name;  // "ge-0/0/6.0"
  std::vector<std::string_view> members;
};

std::vector<SwitchPort> SwitchPorts(const InterfacesReply& r) {
  std::vector<SwitchPort> out;
  for (const auto& i : r.interfaces) {
    std::string_view interface = TrimView(i.name);
    for (const auto& u : i.units) {
      std::string_view unit = TrimView(u.name);
      if (interface.empty() || unit.empty() || u.vlan_members.empty()) continue;
      SwitchPort& port = out.emplace_back();
      port.name = std::string(interface) + "." + std::string(unit);
      for (const auto& m : u.vlan_members) port.members.push_back(TrimView(m));
    }
  }
  return out;
}

// A VLAN id in a member's text: digits only, no sign, no blanks.
std::optional<std::int64_t> MemberId(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return ReadDecimal(text);
}

// A member names the VLAN by its name, by its id, by a range "100-200" that covers its id, or
// as "all".
bool Names(std::string_view member, std::string_view vlan, std::int64_t id) {
  if (member == vlan || member == "all") return true;
  if (id <= 0) return false;
  auto dash = member.find('-');
  if (dash == std::string_view::npos) return MemberId(member) == id;
  auto low = MemberId(member.substr(0, dash));
  auto high = MemberId(member.substr(dash + 1));
  return low && high && *low <= id && id <= *high;
}

// Its interfaces are its own interface entries, then each switch port that names it, in
// document order and each once.
types::Args VlanArgs(const Vlan& v, const std::vector<SwitchPort>& ports) {
  std::vector<std::string> interfaces = TrimmedNames(v.interfaces);
  std::string_view name = TrimView(v.name);
  std::int64_t id = ReadDecimal(v.vlan_id);
  for (const auto& port : ports) {
    bool named = std::any_of(port.members.begin(), port.members.end(),
                             [&](std::string_view m) { return Names(m, name, id); });
    if (named && std::find(interfaces.begin(), interfaces.end(), port.name) == interfaces.end()) {
      interfaces.push_back(port.name);
    }
  }
  types::Args args = Build(VlanFields(), v);
  args.emplace("interfaces", StrList(interfaces));
  return args;
}

// --- LAGs ---

// "ae" and a digit: the third character is all that is tested ("ae12", "ae0x").
bool IsAggregated(std::string_view name) {
  return name.size() > 2 && name.starts_with("ae") && name[2] >= '0' && name[2] <= '9';
}

std::vector<types::Args> LagArgs(const InterfacesReply& r) {
  // The order of the LAGs is not part of the answer; name order is as good as any.
  std::map<std::string, const InterfaceConfig*, std::less<>> aggregated;
  std::map<std::string, std::vector<std::string>, std::less<>> members;
  for (const auto& i : r.interfaces) {
    std::string name = StripUnicodeWhitespace(i.name);
    if (IsAggregated(name)) aggregated[name] = &i;
    std::string bundle = StripUnicodeWhitespace(i.gig_bundle);
    if (bundle.empty()) bundle = StripUnicodeWhitespace(i.ether_bundle);
    if (!bundle.empty()) members[bundle].push_back(name);
  }
  std::vector<types::Args> out;
  for (const auto& [name, i] : aggregated) {
    static const std::vector<std::string> kNone;
    auto m = members.find(name);
    const auto& list = m == members.end() ? kNone : m->second;
    out.push_back({
        {"name", Str(name)},
        {"description", Trimmed(i->description)},
        {"members", StrList(list)},
        {"memberCount", Int(static_cast<std::int64_t>(list.size()))},
        {"minimumLinks", Decimal(i->minimum_links)},
        {"linkSpeed", Trimmed(i->link_speed)},
        // Either LACP mode means LACP runs.
        {"lacpActive", Bool(i->lacp_active || i->lacp_passive)},
        {"lacpInterval", Trimmed(i->periodic)},
    });
  }
  return out;
}

}  // namespace

// Switches of the newer configuration style declare a VLAN's members on the interfaces, so those
// are read too when there are VLANs. Without them (the request failing) the VLANs' own entries
// stand.
Result<ResourceList> vlans(const Context& ctx) {
  static const auto src =
      Config("<configuration><vlans/></configuration>", "get VLAN config failed",
             "could not parse VLAN config", VlanRecord());
  KYT_ASSIGN_OR_RETURN(VlanReply reply, Fetch(ctx, src));
  InterfacesReply interfaces;
  if (!reply.vlans.empty()) {
    if (auto r = Fetch(ctx, InterfacesSource())) interfaces = std::move(*r);
  }
  const std::vector<SwitchPort> ports = SwitchPorts(interfaces);
  std::vector<types::Args> items;
  items.reserve(reply.vlans.size());
  for (const auto& v : reply.vlans) items.push_back(VlanArgs(v, ports));
  return CreateAll(ctx, "junos.vlan", std::move(items));
}

Result<ResourceList> lags(const Context& ctx) {
  return Collect<InterfacesReply>(ctx, InterfacesSource(), "junos.lag", LagArgs);
}

}  // namespace kyt::junos::collectors
