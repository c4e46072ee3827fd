// IPsec security associations, screen profiles, firewall filters and their terms.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- IPsec ---

// One security association in either reply shape: that of the ipsec request of older releases
// (the index, both SPIs, the algorithms and the lifetime in elements of their own, taken first
// where present) and that of the security-associations request of newer releases (one element per
// direction, "<" inbound).
struct SecurityAssociation {
  std::string index, tunnel_index, remote_gateway, local_gateway, status, protocol, spi_in, spi_out,
      spi, direction, auth, hmac, enc, esp, lifetime, hard_lifetime, monitoring, vpn_monitoring;
};
// State and gateway here stand for the whole block; SaArgs uses them for an association that
// doesn't give its own.
struct SaBlock {
  std::string state, local_gateway;
  std::vector<SecurityAssociation> sas;
};
struct IpsecReply {
  std::vector<SaBlock> blocks;
};

// Both requests of ipsecSecurityAssociations decode through this one record, so it lists the
// element names of both shapes side by side. Where a shape lacks an element its string stays
// empty, and SaArgs settles which of the paired fields counts.
xml::Record<IpsecReply> IpsecRecord() {
  using S = SecurityAssociation;
  xml::Record<S> s;
  s.Text("sa-index", &S::index)
      .Text("sa-tunnel-index", &S::tunnel_index)
      .Text("sa-remote-gateway", &S::remote_gateway)
      .Text("sa-local-gateway", &S::local_gateway)
      .Text("sa-state", &S::status)
      .Text("sa-protocol", &S::protocol)
      .Text("sa-spi-inbound", &S::spi_in)
      .Text("sa-spi-outbound", &S::spi_out)
      .Text("sa-spi", &S::spi)
      .Text("sa-direction", &S::direction)
      .Text("sa-auth-algorithm", &S::auth)
      .Text("sa-hmac-algorithm", &S::hmac)
      .Text("sa-enc-algorithm", &S::enc)
      .Text("sa-esp-encryption-algorithm", &S::esp)
      .Text("sa-lifetime-remaining", &S::lifetime)
      .Text("sa-hard-lifetime", &S::hard_lifetime)
      .Text("sa-monitoring-state", &S::monitoring)
      .Text("sa-vpn-monitoring-state", &S::vpn_monitoring);
  xml::Record<SaBlock> block;
  block.Text("sa-block-state", &SaBlock::state)
      .Text("sa-local-gateway", &SaBlock::local_gateway)
      .Many("ipsec-security-associations", &SaBlock::sas, s);
  xml::Record<IpsecReply> root;
  root.Many("ipsec-security-associations-information/ipsec-security-associations-block",
            &IpsecReply::blocks, block);
  return root;
}

// Merges the two shapes field by field, the first-listed source taking precedence. For example, an
// association with direction "<" and sa-spi "a1b2" but no sa-spi-inbound gets spiInbound "a1b2"
// and an empty spiOutbound.
types::Args SaArgs(const SaBlock& block, const SecurityAssociation& s) {
  std::string_view direction = TrimView(s.direction);
  // With an empty or unknown direction both flags are false, so sa-spi goes to neither side
  // instead of being credited to a guessed one.
  bool inbound = direction == "<" || direction == "inbound";
  bool outbound = direction == ">" || direction == "outbound";
  std::string_view lifetime = FirstOf({s.lifetime, s.hard_lifetime});
  // Copies the view into a string at once. The SPI entries below need this: their conditional
  // expression makes a temporary string that lives only until the end of the return statement, so
  // a view of it must not be kept longer.
  auto text = [](std::string_view t) { return Str(std::string(t)); };
  return {
      {"index", Decimal(FirstOf({s.index, s.tunnel_index}))},
      {"remoteGateway", Trimmed(s.remote_gateway)},
      {"localGateway", text(FirstOf({s.local_gateway, block.local_gateway}))},
      {"status", text(FirstOf({s.status, block.state}))},
      {"protocol", Trimmed(s.protocol)},
      {"spiInbound", text(FirstOf({s.spi_in, inbound ? s.spi : ""}))},
      {"spiOutbound", text(FirstOf({s.spi_out, outbound ? s.spi : ""}))},
      {"authAlgorithm", text(FirstOf({s.auth, s.hmac}))},
      {"encAlgorithm", text(FirstOf({s.enc, s.esp}))},
      // "3363/ unlim", "Expires in 3538 seconds": the seconds are the first number.
      {"lifetimeRemaining", Int(FirstDigits(lifetime))},
      {"monitoringState", text(FirstOf({s.monitoring, s.vpn_monitoring}))},
  };
}

// Flattens the blocks into one list in reply order. A block without associations adds nothing, and
// in the per-direction shape a block with one "<" and one ">" entry gives two items.
std::vector<types::Args> IpsecArgs(const IpsecReply& r) {
  std::vector<types::Args> out;
  for (const auto& block : r.blocks) {
    for (const auto& sa : block.sas) out.push_back(SaArgs(block, sa));
  }
  return out;
}

// --- screens ---

struct Screen {
  std::string name;
  bool ping_death = false, source_route = false, tear_drop = false, syn_flood = false, land = false,
       winnuke = false;
};
struct ScreenReply {
  std::vector<Screen> screens;
};

// Flag field, element and option label, in the order the options are listed.
struct ScreenOption {
  // The views point at string literals, which last for the whole program. The member pointer lets
  // one row drive both the parsing in ScreenRecord and the output in ScreenArgs.
  std::string_view field, element, label;
  bool Screen::*present;
};
// To add an option, give Screen a bool and add a row here; both loops over this table then pick it
// up. Row order is also the order of the labels in "options".
constexpr ScreenOption kScreenOptions[] = {
    {"icmpPingDeath", "icmp/ping-death", "icmp-ping-death", &Screen::ping_death},
    {"ipSourceRoute", "ip/source-route-option", "ip-source-route-option", &Screen::source_route},
    {"ipTearDrop", "ip/tear-drop", "ip-tear-drop", &Screen::tear_drop},
    {"tcpSynFlood", "tcp/syn-flood", "tcp-syn-flood", &Screen::syn_flood},
    {"tcpLand", "tcp/land", "tcp-land", &Screen::land},
    {"tcpWinNuke", "tcp/winnuke", "tcp-winnuke", &Screen::winnuke},
};

xml::Record<ScreenReply> ScreenRecord() {
  xml::Record<Screen> s;
  s.Text("name", &Screen::name);
  for (const auto& o : kScreenOptions) s.Flag(o.element, o.present);
  xml::Record<ScreenReply> root;
  root.Many("configuration/security/screen/ids-option", &ScreenReply::screens, s);
  return root;
}

// Writes each option twice: as a Bool under its field name, false included, and as a label in
// "options" only when present. A screen with ping-death and land gets icmpPingDeath and tcpLand
// true, the other four false, and options "icmp-ping-death", "tcp-land".
types::Args ScreenArgs(const Screen& s) {
  types::Args args{{"name", Trimmed(s.name)}};
  std::vector<std::string> options;
  for (const auto& o : kScreenOptions) {
    args.emplace(std::string(o.field), Bool(s.*o.present));
    if (s.*o.present) options.emplace_back(o.label);
  }
  args.emplace("options", StrList(options));
  return args;
}

// --- firewall ---

// One match condition: the element (protocol, source-prefix-list, tcp-established, ...) and its
// value, in its own text or in name children (addresses and lists, which may hold <except/>).
struct Condition {
  std::string element, text;
  std::vector<std::string> names;
  bool except = false;
};
struct Term {
  std::string name;
  std::vector<Condition> conditions;
  bool accept = false, discard = false, reject = false, log = false, count = false;
};
struct Filter {
  std::string name;
  std::vector<Term> terms;
};
struct FirewallReply {
  // Kept apart by where the filter was declared, since the family is not stored in Filter itself;
  // FilterArgsAll and TermArgs derive it from the list.
  std::vector<Filter> top, inet, inet6, ethernet_switching;
};

xml::Record<FirewallReply> FirewallRecord() {
  using C = Condition;
  xml::Record<C> c;
  // The wildcard path in the term record takes in elements of differing names, so each condition
  // has to record its own; Conditions uses it as the key.
  c.ElementName(&C::element)
      .ElementText(&C::text)
      .Texts("name", &C::names)
      .Flag("except", &C::except);
  // Conditions are matched by wildcard, so a new match element needs no change here. Actions are
  // named one by one: a new one needs a bool in Term, a Flag here and a line in Actions.
  xml::Record<Term> t;
  t.Text("name", &Term::name)
      .Many("from/*", &Term::conditions, c)
      .Flag("then/accept", &Term::accept)
      .Flag("then/discard", &Term::discard)
      .Flag("then/reject", &Term::reject)
      .Flag("then/log", &Term::log)
      .Flag("then/count", &Term::count);
  xml::Record<Filter> f;
  f.Text("name", &Filter::name).Many("term", &Filter::terms, t);
  using R = FirewallReply;
  xml::Record<R> root;
  root.Many("configuration/firewall/filter", &R::top, f)
      .Many("configuration/firewall/family/inet/filter", &R::inet, f)
      .Many("configuration/firewall/family/inet6/filter", &R::inet6, f)
      .Many("configuration/firewall/family/ethernet-switching/filter", &R::ethernet_switching, f);
  return root;
}

// Shared by the filters and the terms of each filter.
const Source<FirewallReply>& FirewallSource() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for every caller.
  static const auto src =
      Config("<configuration><firewall/></configuration>", "get firewall config failed",
             "could not parse firewall config", FirewallRecord());
  return src;
}

types::Args FilterArgs(std::string_view name, std::string_view family) {
  return {{"name", Str(std::string(name))}, {"family", Str(std::string(family))}};
}

// Top-level filters are family inet; a family-inet filter of the same name is the same filter.
std::vector<types::Args> FilterArgsAll(const FirewallReply& r) {
  std::vector<types::Args> out;
  // Filled by the first loop and read by the second, so the top-level filters must go first. With
  // "edge" at top level and "edge" and "core" under inet, the result is "edge", "core". The
  // transparent comparator lets a string_view be looked up without building a string.
  std::set<std::string, std::less<>> top_names;
  for (const auto& f : r.top) {
    std::string name = StripUnicodeWhitespace(f.name);
    top_names.insert(name);
    out.push_back(FilterArgs(name, "inet"));
  }
  for (const auto& f : r.inet) {
    std::string_view name = TrimView(f.name);
    if (top_names.contains(name)) continue;
    out.push_back(FilterArgs(name, "inet"));
  }
  // No check against top_names here: an inet6 or ethernet-switching filter that shares a name with
  // an inet one is a different filter.
  for (const auto& f : r.inet6) out.push_back(FilterArgs(TrimView(f.name), "inet6"));
  for (const auto& f : r.ethernet_switching) {
    out.push_back(FilterArgs(TrimView(f.name), "ethernet-switching"));
  }
  return out;
}

// Every condition of the term by its element's name, each occurrence's values in document
// order: its trimmed names (an exception's followed by " except"), else its trimmed text (the
// empty text for a flag such as tcp-established). No key at all: the term matches everything.
types::RawDataPtr Conditions(const Term& t) {
  // Repeated elements share one list. A source-prefix-list holding "mgmt" and a second holding
  // "guests" with except give "source-prefix-list": "mgmt", "guests except".
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
  for (const auto& c : t.conditions) {
    auto& list = lists[c.element];
    // A condition without names still adds its text, even when empty, so a key never ends up with
    // an empty list.
    if (c.names.empty()) {
      list.emplace_back(TrimView(c.text));
      continue;
    }
    for (const auto& name : c.names) {
      list.emplace_back(TrimView(name));
      // The flag belongs to the whole element, so each name in it gets the suffix.
      if (c.except) list.back() += " except";
    }
  }
  types::StringMap m;
  for (const auto& [key, list] : lists) m.emplace(key, StrList(list)->Value);
  return types::DictData(types::HostValue(std::move(m)));
}

// The order is that of these tests, not of the configuration: a term with count before accept
// gives "accept", "count". A term with none of the five gives an empty list.
types::RawDataPtr Actions(const Term& t) {
  std::vector<std::string> out;
  if (t.accept) out.emplace_back("accept");
  if (t.discard) out.emplace_back("discard");
  if (t.reject) out.emplace_back("reject");
  if (t.log) out.emplace_back("log");
  if (t.count) out.emplace_back("count");
  return StrList(out);
}

// Finds the filter by name and family and lists its terms in document order. An unknown family
// leaves no candidates, and an unknown name matches nothing; both give an empty result, not an
// error.
std::vector<types::Args> TermArgs(const FirewallReply& r, std::string_view filter_name,
                                  std::string_view family) {
  std::vector<const std::vector<Filter>*> candidates;
  if (family == "inet")
    candidates = {&r.top, &r.inet};
  else if (family == "inet6")
    candidates = {&r.inet6};
  else if (family == "ethernet-switching")
    candidates = {&r.ethernet_switching};
  std::vector<types::Args> out;
  // For inet the top-level list comes first, then family inet. Where both hold the name, the terms
  // of both are returned, in keeping with FilterArgsAll, which reports the pair as one filter.
  for (const auto* group : candidates) {
    for (const auto& f : *group) {
      // Only the configured name is trimmed, so filter_name must arrive without surrounding
      // blanks, as FilterArgsAll writes it.
      if (TrimView(f.name) != filter_name) continue;
      for (const auto& t : f.terms) {
        out.push_back({
            {"name", Trimmed(t.name)},
            {"filterName", Str(std::string(filter_name))},
            {"family", Str(std::string(family))},
            {"fromConditions", Conditions(t)},
            {"thenActions", Actions(t)},
        });
      }
    }
  }
  return out;
}

}  // namespace

// Newer releases refuse the first request ("syntax error") and answer the second; when both fail,
// the first failure is the one reported.
Result<ResourceList> ipsecSecurityAssociations(const Context& ctx) {
  static const auto first = RPC("<get-ipsec-security-associations-information/>",
                                "get-ipsec-security-associations-information failed",
                                "could not parse IPsec SA information", IpsecRecord());
  static const auto second = RPC("<get-security-associations-information/>",
                                 "get-ipsec-security-associations-information failed",
                                 "could not parse IPsec SA information", IpsecRecord());
  auto text = Send(ctx, first.request);
  const Source<IpsecReply>* src = &first;
  // Only an RpcError leads to the second request; any other failure is reported straight away.
  if (!text && text.error().As<RpcError>() != nullptr) {
    // A failed second attempt is dropped here and text still holds the first error, which is the
    // one wrapped below.
    if (auto again = Send(ctx, second.request)) {
      text = std::move(again);
      // Has to change together with text, so that the reply is decoded by the source whose request
      // it answers.
      src = &second;
    }
  }
  if (!text) return Fail(Error::Wrap(text.error(), std::string(first.request.failed)));
  KYT_ASSIGN_OR_RETURN(auto answers, DecodeEach(*src, *text));
  return CreateAll(ctx, "junos.ipsec", BuildEach(ctx, "junos.ipsec", answers, IpsecArgs));
}

Result<ResourceList> screenProfiles(const Context& ctx) {
  static const auto src =
      Config("<configuration><security><screen/></security></configuration>",
             "get screen config failed", "could not parse screen config", ScreenRecord());
  return Collect<ScreenReply>(ctx, src, "junos.screen", [](const ScreenReply& r) {
    std::vector<types::Args> out;
    for (const auto& s : r.screens) out.push_back(ScreenArgs(s));
    return out;
  });
}

// The name and family given here are what terms expects back. A top-level filter is listed as
// "inet", so its terms are found under that family.
Result<ResourceList> firewallFilters(const Context& ctx) {
  return Collect<FirewallReply>(ctx, FirewallSource(), "junos.firewallFilter", FilterArgsAll);
}

Result<ResourceList> terms(const Context& ctx, std::string_view filter_name,
                           std::string_view family) {
  // The lambda holds both views by reference, so it may run only while this call is in progress.
  return Collect<FirewallReply>(
      ctx, FirewallSource(), "junos.firewallTerm",
      [&](const FirewallReply& r) { return TermArgs(r, filter_name, family); });
}

}  // namespace kyt::junos::collectors
