// Security configuration: policies of zone pairs and global ones, security zones, NAT rules.
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
  std::vector<std::string> from_zones, to_zones;  // global policies name their zones in the match
  // The match takes every address but the listed ones.
  bool source_excluded = false, destination_excluded = false;
  bool permit = false, deny = false, reject = false, log_init = false, log_close = false,
       count = false;
};
struct ZonePair {
  std::string from_zone, to_zone;
  std::vector<Policy> policies;
};
struct PolicyReply {
  std::vector<ZonePair> pairs;
  std::vector<Policy> global;
};

// Holds what both kinds of policy share. The zone names stay out because a zone pair keeps them
// beside its policies, while a global policy has them inside its match.
xml::Record<Policy> PolicyRecord() {
  using P = Policy;
  xml::Record<P> p;
  p.Text("name", &P::name)
      .Texts("match/source-address", &P::source_addresses)
      .Texts("match/destination-address", &P::destination_addresses)
      .Texts("match/application", &P::applications)
      .Flag("match/source-address-excluded", &P::source_excluded)
      .Flag("match/destination-address-excluded", &P::destination_excluded)
      .Flag("then/permit", &P::permit)
      .Flag("then/deny", &P::deny)
      .Flag("then/reject", &P::reject)
      .Flag("then/log/session-init", &P::log_init)
      .Flag("then/log/session-close", &P::log_close)
      .Flag("then/count", &P::count);
  return p;
}

xml::Record<PolicyReply> PoliciesRecord() {
  xml::Record<ZonePair> pair;
  pair.Text("from-zone-name", &ZonePair::from_zone)
      .Text("to-zone-name", &ZonePair::to_zone)
      .Many("policy", &ZonePair::policies, PolicyRecord());
  // A copy of the shared record extended with the match zones, so from_zones and to_zones stay
  // empty in the policies of zone pairs.
  xml::Record<Policy> global = PolicyRecord();
  global.Texts("match/from-zone", &Policy::from_zones).Texts("match/to-zone", &Policy::to_zones);
  xml::Record<PolicyReply> root;
  // The outer "policy" element is a zone pair; the policies themselves are the "policy" elements
  // inside it. Global policies sit directly under "global", with no pair around them.
  root.Many("configuration/security/policies/policy", &PolicyReply::pairs, pair)
      .Many("configuration/security/policies/global/policy", &PolicyReply::global, global);
  return root;
}

// The first action present wins, in the order permit, deny, reject. A policy with none of them
// gets an empty action rather than a default.
std::string_view Action(const Policy& p) {
  if (p.permit) return "permit";
  if (p.deny) return "deny";
  if (p.reject) return "reject";
  return "";
}

// Addresses as received; those of an excluded list each followed by " excluded", so that a
// listed address never reads as one the policy matches.
types::RawDataPtr Addresses(const std::vector<std::string>& addresses, bool excluded) {
  if (!excluded) return StrList(addresses);
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const auto& a : addresses) out.push_back(a + " excluded");
  return StrList(out);
}

// The zones come in ready made because the two kinds of policy get them from different places;
// everything else is read from the policy itself.
types::Args OnePolicyArgs(const Policy& p, types::RawDataPtr from_zone, types::RawDataPtr to_zone) {
  return {
      {"name", Trimmed(p.name)},
      {"fromZone", std::move(from_zone)},
      {"toZone", std::move(to_zone)},
      {"sourceAddresses", Addresses(p.source_addresses, p.source_excluded)},
      {"destinationAddresses", Addresses(p.destination_addresses, p.destination_excluded)},
      {"applications", StrList(p.applications)},
      {"action", Str(std::string(Action(p)))},
      {"logInit", Bool(p.log_init)},
      {"logClose", Bool(p.log_close)},
      {"count", Bool(p.count)},
  };
}

// A global policy's zones: the trimmed names joined with ",", "any" when it names none.
types::RawDataPtr Zones(const std::vector<std::string>& names) {
  // Only a list without entries means "any"; a list holding one blank name does not.
  if (names.empty()) return Str("any");
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The comma depends on the position and not on the text so far, so a blank name keeps its
    // place: "trust" and " dmz " give "trust,dmz", while "trust" and "" give "trust,".
    if (i > 0) out += ',';
    out += TrimView(names[i]);
  }
  return Str(std::move(out));
}

// The zone pairs' policies in their order, then the global ones.
std::vector<types::Args> PolicyArgs(const PolicyReply& r) {
  std::vector<types::Args> out;
  for (const auto& pair : r.pairs) {
    for (const auto& p : pair.policies) {
      // The pair's names are read anew for each policy, since every call takes over the values it
      // is given.
      out.push_back(OnePolicyArgs(p, Trimmed(pair.from_zone), Trimmed(pair.to_zone)));
    }
  }
  for (const auto& p : r.global)
    out.push_back(OnePolicyArgs(p, Zones(p.from_zones), Zones(p.to_zones)));
  return out;
}

// --- zones ---

struct HostInbound {
  // Both lists may hold entries marked "except"; AddNames passes that word on when it turns the
  // entries into names.
  std::vector<Qualified> services, protocols;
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

// One host-inbound record serves both the zone and each of its interfaces, so a path added to it
// is read at both levels.
xml::Record<ZoneReply> ZoneRecord() {
  xml::Record<HostInbound> hit;
  hit.Many("system-services", &HostInbound::services, ExceptedRecord())
      .Many("protocols", &HostInbound::protocols, ExceptedRecord());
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
void AddNames(std::set<std::string>& set, const std::vector<Qualified>& entries) {
  // The set drops repeats and sorts the names, so a service allowed on the zone and again on two
  // interfaces is listed once. The names are moved out of the list, which is not used afterwards.
  for (auto& name : QualifiedNames(entries, "except")) set.insert(std::move(name));
}

// Merges the host-inbound entries of the zone with those of all its interfaces into one list for
// each kind. The result therefore does not tell at which level, or on which interface, a service
// or protocol was set.
types::Args ZoneArgs(const Zone& z) {
  std::set<std::string> services, protocols;
  AddNames(services, z.inbound.services);
  AddNames(protocols, z.inbound.protocols);
  std::vector<std::string> interfaces;
  for (const auto& i : z.interfaces) {
    // Interface names go into a vector and not a set: they keep the order of the document, and
    // repeats stay.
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

// A rule's match values. Destination and static rules hold one destination in child elements
// (dst-addr, dst-addr-name, low, name); older readings had it as the element's own text. Sources,
// and a source rule's destinations, are lists of addresses and address-book names, in order.
struct NatMatch {
  std::vector<std::string> sources, destinations;
  std::string dst_addr_value, dst_addr_name, dst_port, dst_port_low, dst_port_name;
};
// One rule of any of the three kinds; each kind fills the members it has.
struct NatRule {
  std::string name, pool_name, prefix, static_prefix, static_prefix_name, static_nptv6;
  // Set when the kind's own match element is present, even if it is empty. AddRules chooses
  // between rule_match and match by this flag alone.
  bool has_rule_match = false;
  NatMatch rule_match, match;
  bool nat_interface = false, pool = false, off = false, static_inet = false;
};
struct RuleSet {
  std::string name;
  std::vector<NatRule> rules;
};
struct NatReply {
  std::vector<RuleSet> source, destination, static_sets;
};

xml::Record<NatMatch> NatMatchRecord() {
  using M = NatMatch;
  xml::Record<M> m;
  // Makes a handler that appends each text to the chosen list. The address and the address-name
  // elements share one handler target, so literal addresses and address-book names end up in a
  // single list instead of two.
  auto into = [](std::vector<std::string> M::*list) {
    return [list](M& m, std::string&& text) { (m.*list).push_back(std::move(text)); };
  };
  // The destination elements are read twice: their own text goes to the list, and the text of
  // their child elements to the single members. FirstOf in AddRules later picks the child's value
  // when there is one.
  m.OnText("source-address", into(&M::sources))
      .OnText("source-address-name", into(&M::sources))
      .OnText("destination-address", into(&M::destinations))
      .OnText("destination-address-name", into(&M::destinations))
      .Text("destination-address/dst-addr", &M::dst_addr_value)
      .Text("destination-address-name/dst-addr-name", &M::dst_addr_name)
      .Text("destination-port", &M::dst_port)
      .Text("destination-port/low", &M::dst_port_low)
      .Text("destination-port/name", &M::dst_port_name);
  return m;
}

// The kind's own match element, else "match".
xml::Record<NatRule> RuleRecord(std::string_view rule_match) {
  using R = NatRule;
  // Both match elements are always read, whichever the rule has. The choice between them is left
  // to AddRules, so the records of the three kinds differ only in the name passed here and in
  // their "then" paths.
  xml::Record<R> r;
  r.Text("name", &R::name)
      .Flag(rule_match, &R::has_rule_match)
      .One(rule_match, &R::rule_match, NatMatchRecord())
      .One("match", &R::match, NatMatchRecord());
  return r;
}

xml::Record<RuleSet> RuleSetRecord(const xml::Record<NatRule>& rule) {
  xml::Record<RuleSet> set;
  set.Text("name", &RuleSet::name).Many("rule", &RuleSet::rules, rule);
  return set;
}

xml::Record<NatReply> NatRecord() {
  using R = NatRule;
  // Each kind extends its own record with the actions found under its "then" element. All three
  // fill the same NatRule, so members of the other kinds keep their defaults, and each kind's
  // translate function must read only what its record fills.
  xml::Record<R> src = RuleRecord("src-nat-rule-match");
  src.Flag("then/source-nat/interface", &R::nat_interface)
      .Flag("then/source-nat/pool", &R::pool)
      .Text("then/source-nat/pool/pool-name", &R::pool_name)
      .Flag("then/source-nat/off", &R::off);
  xml::Record<R> dst = RuleRecord("dest-nat-rule-match");
  dst.Flag("then/destination-nat/pool", &R::pool)
      .Text("then/destination-nat/pool/pool-name", &R::pool_name)
      .Flag("then/destination-nat/off", &R::off);
  xml::Record<R> stat = RuleRecord("static-nat-rule-match");
  stat.Text("then/static-nat-prefix", &R::prefix)
      .Text("then/static-nat/prefix/addr-prefix", &R::static_prefix)
      .Text("then/static-nat/prefix-name/addr-prefix-name", &R::static_prefix_name)
      .Text("then/static-nat/nptv6-prefix/addr-prefix", &R::static_nptv6)
      .Flag("then/static-nat/inet", &R::static_inet);
  xml::Record<NatReply> root;
  root.Many("configuration/security/nat/source/rule-set", &NatReply::source, RuleSetRecord(src))
      .Many("configuration/security/nat/destination/rule-set", &NatReply::destination,
            RuleSetRecord(dst))
      .Many("configuration/security/nat/static/rule-set", &NatReply::static_sets,
            RuleSetRecord(stat));
  return root;
}

// Both members are empty when a rule has no action known here.
struct Translation {
  std::string type, target;
};

// How one kind reads its rules.
struct NatKind {
  // The name and the two functions are all that set the kinds apart in AddRules. A further kind
  // would need its own record, its own functions and one more AddRules call.
  std::string_view name;
  bool source_address;                   // static rules report none
  std::string (*port)(const NatMatch&);  // matchDestinationPort
  Translation (*translate)(const NatRule&);
};

std::string NoPort(const NatMatch&) { return ""; }
// A port name comes before the low port, and that before the element's own text. The chosen view
// is copied into a string before it is returned.
std::string DestinationPort(const NatMatch& m) {
  return std::string(FirstOf({m.dst_port_name, m.dst_port_low, m.dst_port}));
}
// Unlike DestinationPort this does not look at a port name.
std::string StaticPort(const NatMatch& m) {
  return std::string(FirstOf({m.dst_port_low, m.dst_port}));
}

// The checks run in a fixed order, so a rule holding several actions reports the first: interface,
// then pool, then off. A pool without a readable name still gives the type "pool", with an empty
// target.
Translation SourceTranslation(const NatRule& r) {
  if (r.nat_interface) return {"interface", ""};
  if (r.pool) return {"pool", StripUnicodeWhitespace(r.pool_name)};
  if (r.off) return {"off", ""};
  return {};
}
Translation DestinationTranslation(const NatRule& r) {
  if (r.pool) return {"pool", StripUnicodeWhitespace(r.pool_name)};
  if (r.off) return {"off", ""};
  return {};
}
// The real then/static-nat forms first, then the older static-nat-prefix text.
Translation StaticTranslation(const NatRule& r) {
  // Each form counts only when its text is not blank; a blank one falls through to the next. The
  // type says which form the target came from.
  if (std::string t = StripUnicodeWhitespace(r.static_prefix); !t.empty()) return {"prefix", t};
  if (std::string t = StripUnicodeWhitespace(r.static_prefix_name); !t.empty())
    return {"prefix-name", t};
  if (std::string t = StripUnicodeWhitespace(r.static_nptv6); !t.empty())
    return {"nptv6-prefix", t};
  // This form is known by its presence alone and has no target. It is tested before the older
  // text, so that text is used only when no other form is there.
  if (r.static_inet) return {"inet", ""};
  std::string target = StripUnicodeWhitespace(r.prefix);
  // Type and target are empty together, so "prefix" never stands without a value.
  return {target.empty() ? "" : "prefix", target};
}

// The entries that are not empty once trimmed, joined with ", " ("10.0.0.0/8, GBL_RFC1918");
// the own text of an element holding child elements is only the white space between them.
std::string Joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) {
    std::string_view t = TrimView(e);
    if (t.empty()) continue;
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

void AddRules(std::vector<types::Args>& out, const std::vector<RuleSet>& sets,
              const NatKind& kind) {
  for (const auto& set : sets) {
    for (const auto& rule : set.rules) {
      // The choice is for the whole element and not value by value: once the kind's own match
      // element is present, nothing is taken from "match", even where its own values are empty.
      const NatMatch& m = rule.has_rule_match ? rule.rule_match : rule.match;
      Translation t = kind.translate(rule);
      // For the destination a literal address comes first, then an address name, then the joined
      // list. FirstOf returns a view that may point into the temporary string made by Joined, so
      // it has to be copied within the same expression; keeping the view for later would leave it
      // dangling.
      out.push_back({
          {"name", Trimmed(rule.name)},
          {"ruleSet", Trimmed(set.name)},
          {"natType", Str(std::string(kind.name))},
          {"matchSourceAddress", Str(kind.source_address ? Joined(m.sources) : "")},
          {"matchDestinationAddress",
           Str(std::string(FirstOf({m.dst_addr_value, m.dst_addr_name, Joined(m.destinations)})))},
          {"matchDestinationPort", Str(kind.port(m))},
          {"translationType", Str(std::move(t.type))},
          {"translationTarget", Str(std::move(t.target))},
      });
    }
  }
}

}  // namespace

Result<ResourceList> securityPolicies(const Context& ctx) {
  // Built on the first call and reused by later ones, so nothing that depends on the context may
  // go into it.
  static const auto src = Config("<configuration><security><policies/></security></configuration>",
                                 "get security policies config failed",
                                 "could not parse security policies", PoliciesRecord());
  return Collect<PolicyReply>(ctx, src, "junos.securityPolicy", PolicyArgs);
}

Result<ResourceList> securityZones(const Context& ctx) {
  static const auto src =
      Config("<configuration><security><zones/></security></configuration>",
             "get security zones config failed", "could not parse security zones", ZoneRecord());
  // Gives one resource for each zone, including a zone without interfaces, whose lists then hold
  // only what the zone itself sets.
  return Collect<ZoneReply>(ctx, src, "junos.securityZone", [](const ZoneReply& r) {
    std::vector<types::Args> out;
    for (const auto& z : r.zones) out.push_back(ZoneArgs(z));
    return out;
  });
}

Result<ResourceList> natRules(const Context& ctx) {
  static const auto src =
      Config("<configuration><security><nat/></security></configuration>", "get NAT config failed",
             "could not parse NAT config", NatRecord());
  return Collect<NatReply>(ctx, src, "junos.natRule", [](const NatReply& r) {
    std::vector<types::Args> out;
    // The rules come out by kind: source, destination, then static, each in the order of its rule
    // sets. NoPort leaves the destination port of source rules empty.
    AddRules(out, r.source, {"source", true, NoPort, SourceTranslation});
    AddRules(out, r.destination, {"destination", true, DestinationPort, DestinationTranslation});
    // With false here the source address of a static rule is reported empty, even when its match
    // element held one.
    AddRules(out, r.static_sets, {"static", false, StaticPort, StaticTranslation});
    return out;
  });
}

}  // namespace kyt::junos::collectors
