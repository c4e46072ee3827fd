// Security configuration: policies of zone pairs, security zones, NAT rules.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- policies ---

struct Policy {
  std::string name;
  std::vector<std::string> source_addresses, destination_addresses, applications;
  bool permit = false, deny = false, reject = false, log_init = false, log_close = false,
       count = false;
};
struct ZonePair {
  std::string from_zone, to_zone;
  std::vector<Policy> policies;
};
struct PolicyReply {
  std::vector<ZonePair> pairs;
};

xml::Record<PolicyReply> PolicyRecord() {
  using P = Policy;
  xml::Record<P> p;
  p.Text("name", &P::name)
      .Texts("match/source-address", &P::source_addresses)
      .Texts("match/destination-address", &P::destination_addresses)
      .Texts("match/application", &P::applications)
      .Flag("then/permit", &P::permit)
      .Flag("then/deny", &P::deny)
      .Flag("then/reject", &P::reject)
      .Flag("then/log/session-init", &P::log_init)
      .Flag("then/log/session-close", &P::log_close)
      .Flag("then/count", &P::count);
  xml::Record<ZonePair> pair;
  pair.Text("from-zone-name", &ZonePair::from_zone)
      .Text("to-zone-name", &ZonePair::to_zone)
      .Many("policy", &ZonePair::policies, p);
  xml::Record<PolicyReply> root;
  root.Many("configuration/security/policies/policy", &PolicyReply::pairs, pair);
  return root;
}

std::string_view Action(const Policy& p) {
  if (p.permit) return "permit";
  if (p.deny) return "deny";
  if (p.reject) return "reject";
  return "";
}

std::vector<ArgMap> PolicyArgs(const PolicyReply& r) {
  std::vector<ArgMap> out;
  for (const auto& pair : r.pairs) {
    for (const auto& p : pair.policies) {
      out.push_back({
          {"name", Trimmed(p.name)},
          {"fromZone", Trimmed(pair.from_zone)},
          {"toZone", Trimmed(pair.to_zone)},
          {"sourceAddresses", StrList(p.source_addresses)},
          {"destinationAddresses", StrList(p.destination_addresses)},
          {"applications", StrList(p.applications)},
          {"action", Str(std::string(Action(p)))},
          {"logInit", Bool(p.log_init)},
          {"logClose", Bool(p.log_close)},
          {"count", Bool(p.count)},
      });
    }
  }
  return out;
}

// --- zones ---

struct HostInbound {
  std::vector<Named> services, protocols;
};
struct ZoneInterface {
  std::string name;
  HostInbound inbound;
};
struct Zone {
  std::string name, screen;
  std::vector<ZoneInterface> interfaces;
  HostInbound inbound;
};
struct ZoneReply {
  std::vector<Zone> zones;
};

xml::Record<ZoneReply> ZoneRecord() {
  xml::Record<HostInbound> hit;
  hit.Many("system-services", &HostInbound::services, NamedRecord())
      .Many("protocols", &HostInbound::protocols, NamedRecord());
  xml::Record<ZoneInterface> i;
  i.Text("name", &ZoneInterface::name).One("host-inbound-traffic", &ZoneInterface::inbound, hit);
  xml::Record<Zone> z;
  z.Text("name", &Zone::name)
      .Text("screen", &Zone::screen)
      .Many("interfaces", &Zone::interfaces, i)
      .One("host-inbound-traffic", &Zone::inbound, hit);
  xml::Record<ZoneReply> root;
  root.Many("configuration/security/zones/security-zone", &ZoneReply::zones, z);
  return root;
}

// The distinct names of a zone and its interfaces; the order is not part of the answer.
void AddNames(std::set<std::string>& set, const std::vector<Named>& entries) {
  for (const auto& e : entries) set.emplace(TrimView(e.name));
}

ArgMap ZoneArgs(const Zone& z) {
  std::set<std::string> services, protocols;
  AddNames(services, z.inbound.services);
  AddNames(protocols, z.inbound.protocols);
  std::vector<std::string> interfaces;
  for (const auto& i : z.interfaces) {
    interfaces.emplace_back(TrimView(i.name));
    AddNames(services, i.inbound.services);
    AddNames(protocols, i.inbound.protocols);
  }
  return {
      {"name", Trimmed(z.name)},
      {"interfaces", StrList(interfaces)},
      {"screen", Trimmed(z.screen)},
      {"hostInboundServices", StrList({services.begin(), services.end()})},
      {"hostInboundProtocols", StrList({protocols.begin(), protocols.end()})},
  };
}

// --- NAT ---

// One rule of any of the three kinds; each kind fills the members it has.
struct NatRule {
  std::string name, src_addr, dst_addr, dst_port, pool_name, prefix;
  bool nat_interface = false, pool = false, off = false;
};
struct RuleSet {
  std::string name;
  std::vector<NatRule> rules;
};
struct NatReply {
  std::vector<RuleSet> source, destination, static_sets;
};

xml::Record<RuleSet> RuleSetRecord(const xml::Record<NatRule>& rule) {
  xml::Record<RuleSet> set;
  set.Text("name", &RuleSet::name).Many("rule", &RuleSet::rules, rule);
  return set;
}

xml::Record<NatReply> NatRecord() {
  using R = NatRule;
  xml::Record<R> src;
  src.Text("name", &R::name)
      .Text("src-nat-rule-match/source-address", &R::src_addr)
      .Text("src-nat-rule-match/destination-address", &R::dst_addr)
      .Flag("then/source-nat/interface", &R::nat_interface)
      .Flag("then/source-nat/pool", &R::pool)
      .Text("then/source-nat/pool/pool-name", &R::pool_name)
      .Flag("then/source-nat/off", &R::off);
  xml::Record<R> dst;
  dst.Text("name", &R::name)
      .Text("dest-nat-rule-match/source-address", &R::src_addr)
      .Text("dest-nat-rule-match/destination-address", &R::dst_addr)
      .Text("dest-nat-rule-match/destination-port", &R::dst_port)
      .Flag("then/destination-nat/pool", &R::pool)
      .Text("then/destination-nat/pool/pool-name", &R::pool_name)
      .Flag("then/destination-nat/off", &R::off);
  xml::Record<R> stat;
  stat.Text("name", &R::name)
      .Text("match/destination-address", &R::dst_addr)
      .Text("match/destination-port", &R::dst_port)
      .Text("then/static-nat-prefix", &R::prefix);
  xml::Record<NatReply> root;
  root.Many("configuration/security/nat/source/rule-set", &NatReply::source, RuleSetRecord(src))
      .Many("configuration/security/nat/destination/rule-set", &NatReply::destination,
            RuleSetRecord(dst))
      .Many("configuration/security/nat/static/rule-set", &NatReply::static_sets,
            RuleSetRecord(stat));
  return root;
}

struct Translation {
  std::string type, target;
};

Translation SourceTranslation(const NatRule& r) {
  if (r.nat_interface) return {"interface", ""};
  if (r.pool) return {"pool", trimS(r.pool_name)};
  if (r.off) return {"off", ""};
  return {};
}
Translation DestinationTranslation(const NatRule& r) {
  if (r.pool) return {"pool", trimS(r.pool_name)};
  if (r.off) return {"off", ""};
  return {};
}
Translation StaticTranslation(const NatRule& r) {
  std::string target = trimS(r.prefix);
  return {target.empty() ? "" : "prefix", target};
}

// The match texts a kind does not have are empty in its rules, so one mapping serves all three.
void AddRules(std::vector<ArgMap>& out, const std::vector<RuleSet>& sets, std::string_view kind,
              Translation (*translate)(const NatRule&)) {
  for (const auto& set : sets) {
    for (const auto& rule : set.rules) {
      Translation t = translate(rule);
      out.push_back({
          {"name", Trimmed(rule.name)},
          {"ruleSet", Trimmed(set.name)},
          {"natType", Str(std::string(kind))},
          {"matchSourceAddress", Trimmed(rule.src_addr)},
          {"matchDestinationAddress", Trimmed(rule.dst_addr)},
          {"matchDestinationPort", Trimmed(rule.dst_port)},
          {"translationType", Str(std::move(t.type))},
          {"translationTarget", Str(std::move(t.target))},
      });
    }
  }
}

}  // namespace

Result<ResourceList> securityPolicies(const Context& ctx) {
  static const auto src = Config("<configuration><security><policies/></security></configuration>",
                                 "get security policies config failed",
                                 "could not parse security policies", PolicyRecord());
  return Collect<PolicyReply>(ctx, src, "junos.securityPolicy", PolicyArgs);
}

Result<ResourceList> securityZones(const Context& ctx) {
  static const auto src =
      Config("<configuration><security><zones/></security></configuration>",
             "get security zones config failed", "could not parse security zones", ZoneRecord());
  return Collect<ZoneReply>(ctx, src, "junos.securityZone", [](const ZoneReply& r) {
    std::vector<ArgMap> out;
    for (const auto& z : r.zones) out.push_back(ZoneArgs(z));
    return out;
  });
}

Result<ResourceList> natRules(const Context& ctx) {
  static const auto src =
      Config("<configuration><security><nat/></security></configuration>", "get NAT config failed",
             "could not parse NAT config", NatRecord());
  return Collect<NatReply>(ctx, src, "junos.natRule", [](const NatReply& r) {
    std::vector<ArgMap> out;
    AddRules(out, r.source, "source", SourceTranslation);
    AddRules(out, r.destination, "destination", DestinationTranslation);
    AddRules(out, r.static_sets, "static", StaticTranslation);
    return out;
  });
}

}  // namespace kyt::junos::collectors
