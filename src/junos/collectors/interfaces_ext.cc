// Interface configuration: VLANs and link aggregation groups.
#include <map>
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

const std::vector<Field<Vlan>>& VlanFields() {
  static const std::vector<Field<Vlan>> f = {
      TrimmedField("name", &Vlan::name),
      DecimalField("vlanId", &Vlan::vlan_id),
      TrimmedField("description", &Vlan::description),
      NamesField("interfaces", &Vlan::interfaces),
      TrimmedField("l3Interface", &Vlan::l3_interface),
  };
  return f;
}

// --- LAGs ---

struct InterfaceConfig {
  std::string name, description, gig_bundle, ether_bundle, periodic, minimum_links, link_speed;
  bool lacp_active = false, lacp_passive = false;
};
struct InterfacesReply {
  std::vector<InterfaceConfig> interfaces;
};

xml::Record<InterfacesReply> InterfacesRecord() {
  using I = InterfaceConfig;
  xml::Record<I> i;
  // Units and other nested settings are not read.
  i.Text("name", &I::name)
      .Text("description", &I::description)
      .Text("gigether-options/ieee-802.3ad/bundle", &I::gig_bundle)
      .Text("ether-options/ieee-802.3ad/bundle", &I::ether_bundle)
      .Flag("aggregated-ether-options/lacp/active", &I::lacp_active)
      .Flag("aggregated-ether-options/lacp/passive", &I::lacp_passive)
      .Text("aggregated-ether-options/lacp/periodic", &I::periodic)
      .Text("aggregated-ether-options/minimum-links", &I::minimum_links)
      .Text("aggregated-ether-options/link-speed", &I::link_speed);
  xml::Record<InterfacesReply> root;
  root.Many("configuration/interfaces/interface", &InterfacesReply::interfaces, i);
  return root;
}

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

Result<ResourceList> vlans(const Context& ctx) {
  static const auto src =
      Config("<configuration><vlans/></configuration>", "get VLAN config failed",
             "could not parse VLAN config", VlanRecord());
  return Collect<VlanReply>(ctx, src, "junos.vlan",
                            [](const VlanReply& r) { return BuildAll(VlanFields(), r.vlans); });
}

Result<ResourceList> lags(const Context& ctx) {
  static const auto src =
      Config("<configuration><interfaces/></configuration>", "get interfaces config failed",
             "could not parse interfaces config", InterfacesRecord());
  return Collect<InterfacesReply>(ctx, src, "junos.lag", LagArgs);
}

}  // namespace kyt::junos::collectors
