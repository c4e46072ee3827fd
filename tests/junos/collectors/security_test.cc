/*
 * Checks the collectors for security policies, security zones and NAT rules against canned
 * configuration replies. A test registers a configuration under the filter text its collector asks
 * with, runs the collector, and compares ids, text fields, flags and lists of the returned
 * instances. Small tables of cases vary one part of the configuration and keep the markup around
 * it fixed. Much of the checking is about what must not be lost or misread: repeated names,
 * exceptions, excluded addresses, and the different element shapes in which NAT rules are written.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// The default namespace and the attribute on the root are there so that the collectors are tested
// on more than a bare configuration element. The filters below carry neither.
constexpr const char* kCfg =
    "<configuration xmlns=\"http://xml.juniper.net/xnm/1.1/xnm\" junos:commit-user=\"admin\">";
// The argument has to start at a child of the configuration element, such as security. An empty
// argument gives a configuration with no content.
std::string Cfg(const std::string& inner) { return std::string(kCfg) + inner + "</configuration>"; }
// The three filters are the keys that replies are registered under. Each names one subtree of
// security, so a collector that asked for a different or wider subtree would not find its reply.
constexpr const char* kPolicies = "<configuration><security><policies/></security></configuration>";
constexpr const char* kZones = "<configuration><security><zones/></security></configuration>";
constexpr const char* kNat = "<configuration><security><nat/></security></configuration>";

// Takes the list by value, so the instance's own list is not reordered. Used for host-inbound
// lists, where the tests fix the content but not the order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The action is the name of the child found in then, with permit winning over deny when both are
// there. With none of them, or an empty then, the action is an empty string and the policy is
// still returned. Elements nested inside permit, such as application-services, change nothing.
TEST(SecurityPolicies, ActionsFlagsAndIds) {
  struct Case {
    std::string what, then;
    std::string action;
    // These stand for session-init logging, session-close logging and counting. Each flag is true
    // when its element is present, independently of the action: the case without an action still
    // has its close flag set.
    bool init, close, count;
  } cases[] = {
      {"permit and deny",
       "<permit><application-services><idp/></application-services></permit><deny/>", "permit",
       false, false, false},
      {"deny", "<deny/><log><session-init/></log>", "deny", true, false, false},
      {"reject with count", "<reject/><count/>", "reject", false, false, true},
      {"none", "<log><session-close/></log>", "", false, true, false},
      {"no then", "", "", false, false, false},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // The zone and policy names are padded here, yet the id expected below is free of spaces and
    // newlines. The default-policy element beside the zone pair must not yield an instance, so the
    // size stays 1.
    ctx.ConfigReply(
        kPolicies,
        Cfg("<security><policies><policy><from-zone-name> trust </from-zone-name><to-zone-name>untrust</to-zone-name>"
            "<policy><name>\np1\n</name><match><source-address> any </source-address><source-address>lan</source-address>"
            "<destination-address>any</destination-address><application>junos-http</application></match><then>" +
            c.then +
            "</then></policy></policy><default-policy><deny-all/></default-policy></policies></security>"));
    auto r = securityPolicies(ctx);
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->size(), 1u) << c.what;
    auto p = AsInstance((*r)[0]);
    EXPECT_EQ(p->id, "junos.securityPolicy/trust/untrust/p1");
    EXPECT_EQ(p->S("action"), c.action) << c.what;
    EXPECT_EQ(p->B("logInit"), c.init) << c.what;
    EXPECT_EQ(p->B("logClose"), c.close) << c.what;
    EXPECT_EQ(p->B("count"), c.count) << c.what;
    // Address texts are kept exactly as written, padding included, unlike the zone and policy
    // names, which are trimmed.
    EXPECT_EQ(p->L("sourceAddresses"), (std::vector<std::string>{" any ", "lan"}));
    EXPECT_EQ(p->L("destinationAddresses"), std::vector<std::string>{"any"});
    EXPECT_EQ(p->L("applications"), std::vector<std::string>{"junos-http"});
  }
}

// Two policies of one zone pair share the name "a" but differ in action, so the second is kept
// with "#2". The policy in the other pair has neither match nor then and is listed all the same.
TEST(SecurityPolicies, PairsAndDuplicates) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kPolicies,
      Cfg("<security><policies><policy><from-zone-name>trust</from-zone-name><to-zone-name>untrust</to-zone-name>"
          "<policy><name>a</name><then><permit/></then></policy><policy><name>a</name><then><deny/></then></policy></policy>"
          "<policy><from-zone-name>untrust</from-zone-name><to-zone-name>dmz</to-zone-name><policy><name>b</name></policy></policy>"
          "</policies></security>"));
  auto r = securityPolicies(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.securityPolicy/trust/untrust/a",
                                               "junos.securityPolicy/trust/untrust/a#2",
                                               "junos.securityPolicy/untrust/dmz/b"}));
  // The plain id belongs to the first policy in the document, and the suffixed one to the later.
  // Order matters to a reader of the policies, so the two must not be swapped.
  EXPECT_EQ(AsInstance((*r)[0])->S("action"), "permit");
  EXPECT_EQ(AsInstance((*r)[1])->S("action"), "deny");
  DeviceContext none;
  // A configuration without a security element is not an error; it gives an empty list.
  none.ConfigReply(kPolicies, Cfg(""));
  EXPECT_TRUE(securityPolicies(none)->empty());
}

// Global policies follow the zone pairs' policies, their zones named in the match.
TEST(SecurityPolicies, GlobalPolicies) {
  // The match names no zone at all, in which case both zones are reported as "any". That word then
  // also fills the zone parts of the id.
  const std::string baseline =
      "<global><policy><name>baseline-permit</name><match><source-address>any</source-address>"
      "<destination-address>any</destination-address><application>any</application></match>"
      "<then><permit/><log><session-close/></log><count/></then></policy></global>";
  // An ordinary zone-pair policy, used in the case that mixes both kinds. It comes after a global
  // policy in that document but is expected before it in the result.
  const std::string pair =
      "<policy><from-zone-name>trust</from-zone-name><to-zone-name>untrust</to-zone-name>"
      "<policy><name>web</name><then><deny/></then></policy></policy>";
  // The expected fields of one instance. Several zones in a match are trimmed and joined with a
  // comma and no space, so "trust" and "dmz" become "trust,dmz" in the field as well as in the id.
  struct Policy {
    std::string id, from, to, action;
  };
  struct Case {
    std::string what, policies;
    // In the order the collector has to return them, since the loop below compares index by index.
    std::vector<Policy> want;
  } cases[] = {
      {"only a global policy",
       baseline,
       {{"junos.securityPolicy/any/any/baseline-permit", "any", "any", "permit"}}},
      {"several zones, trimmed",
       "<global><policy><name>g</name><match><from-zone> trust </from-zone><from-zone>dmz"
       "</from-zone><to-zone>\nuntrust\n</to-zone><source-address>any</source-address></match>"
       "<then><reject/></then></policy></global>",
       {{"junos.securityPolicy/trust,dmz/untrust/g", "trust,dmz", "untrust", "reject"}}},
      // Zone pairs first whatever the document order; other children of policies give nothing;
      // a repeated id of other values is kept apart.
      {"both kinds",
       baseline +
           "<pre-id-default-policy><then><log><session-close/></log></then></pre-id-default-policy>" +
           pair +
           "<global><policy><name>baseline-permit</name><then><deny/></then></policy></global>"
           "<default-policy><deny-all/></default-policy>",
       {{"junos.securityPolicy/trust/untrust/web", "trust", "untrust", "deny"},
        {"junos.securityPolicy/any/any/baseline-permit", "any", "any", "permit"},
        {"junos.securityPolicy/any/any/baseline-permit#2", "any", "any", "deny"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    ctx.ConfigReply(kPolicies, Cfg("<security><policies>" + c.policies + "</policies></security>"));
    auto r = securityPolicies(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    // This must be an ASSERT: the loop runs over the expected list and uses the same index on the
    // result, so a shorter result would be read past its end.
    ASSERT_EQ(r->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      auto p = AsInstance((*r)[i]);
      EXPECT_EQ(p->id, c.want[i].id);
      EXPECT_EQ(p->S("fromZone"), c.want[i].from);
      EXPECT_EQ(p->S("toZone"), c.want[i].to);
      EXPECT_EQ(p->S("action"), c.want[i].action);
    }
  }
  // The cases above compare only id, zones and action. The baseline policy is run once more to
  // show that a global policy also has its name, lists and flags filled, as a zone-pair policy
  // does.
  DeviceContext ctx;
  ctx.ConfigReply(kPolicies, Cfg("<security><policies>" + baseline + "</policies></security>"));
  auto r = securityPolicies(ctx);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  auto p = AsInstance((*r)[0]);
  EXPECT_EQ(p->S("name"), "baseline-permit");
  EXPECT_EQ(p->L("sourceAddresses"), std::vector<std::string>{"any"});
  EXPECT_EQ(p->L("destinationAddresses"), std::vector<std::string>{"any"});
  EXPECT_EQ(p->L("applications"), std::vector<std::string>{"any"});
  // The baseline logs at session close only, so the init flag has to stay false while the close
  // and count flags are set.
  EXPECT_FALSE(p->B("logInit"));
  EXPECT_TRUE(p->B("logClose"));
  EXPECT_TRUE(p->B("count"));
}

// Host-inbound settings can stand on the zone and on its interfaces, and a zone's lists collect
// both levels. For trust, ssh appears on the zone and on two interfaces, once padded, and ping on
// one interface. After trimming and merging, the services are just ping and ssh.
TEST(SecurityZones, InterfacesAndHostInbound) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kZones,
      Cfg("<security><zones><security-zone><name> trust </name><screen> untrust-screen </screen>"
          "<host-inbound-traffic><system-services><name>ssh</name></system-services><protocols><name>ospf</name></protocols></host-inbound-traffic>"
          "<interfaces><name>ge-0/0/1.0</name><host-inbound-traffic><system-services><name> ssh </name></system-services>"
          "<system-services><name>ping</name></system-services></host-inbound-traffic></interfaces>"
          "<interfaces><name>ge-0/0/2.0</name><host-inbound-traffic><system-services><name>ssh</name></system-services>"
          "<protocols><name>bgp</name></protocols><protocols/></host-inbound-traffic></interfaces>"
          "<interfaces><name>ge-0/0/1.0</name></interfaces></security-zone>"
          "<security-zone><name>dmz</name></security-zone></zones></security>"));
  auto r = securityZones(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r),
            (std::vector<std::string>{"junos.securityZone/trust", "junos.securityZone/dmz"}));
  auto z = AsInstance((*r)[0]);
  EXPECT_EQ(z->S("screen"), "untrust-screen");
  // The interface list is not merged: ge-0/0/1.0 is listed twice in the zone and is returned
  // twice, in document order.
  EXPECT_EQ(z->L("interfaces"),
            (std::vector<std::string>{"ge-0/0/1.0", "ge-0/0/2.0", "ge-0/0/1.0"}));
  EXPECT_EQ(Sorted(z->L("hostInboundServices")), (std::vector<std::string>{"ping", "ssh"}));
  // The empty protocols element on the second interface has no name and adds an empty string,
  // which sorts before "bgp" and "ospf".
  EXPECT_EQ(Sorted(z->L("hostInboundProtocols")), (std::vector<std::string>{"", "bgp", "ospf"}));
  // A zone with nothing but a name is returned too, with empty lists.
  auto d = AsInstance((*r)[1]);
  EXPECT_TRUE(d->L("interfaces").empty());
  EXPECT_TRUE(d->L("hostInboundServices").empty());
  EXPECT_TRUE(d->L("hostInboundProtocols").empty());
}

// "dhcp except" allows all but DHCP: an exception is listed as one, never as what it excepts.
TEST(SecurityZones, ExceptionsListedAsSuch) {
  // An entry with an except child is listed as its trimmed name followed by " except". The child's
  // presence alone decides, so an element written with separate open and close tags counts as
  // well. Since the suffix is part of the text, "dhcp" and "dhcp except" are two different entries
  // and merging keeps both.
  struct Case {
    std::string what, inbound;
    // Written in sorted order, because the collector's lists are sorted before the comparison. A
    // new case listed in another order would fail even with the right content.
    std::vector<std::string> services, protocols;
  } cases[] = {
      {"all but one service and one protocol",
       "<system-services><name>all</name></system-services><system-services><name>dhcp</name>"
       "<except/></system-services><protocols><name>all</name></protocols><protocols>"
       "<name>bgp</name><except/></protocols>",
       {"all", "dhcp except"},
       {"all", "bgp except"}},
      {"a padded name",
       "<system-services><name> dhcp\n</name><except/></system-services>",
       {"dhcp except"},
       {}},
      {"an except with content still counts",
       "<system-services><name>ssh</name><except></except></system-services>",
       {"ssh except"},
       {}},
      {"the service and its exception apart",
       "<system-services><name>dhcp</name></system-services><system-services><name>dhcp</name>"
       "<except/></system-services>",
       {"dhcp", "dhcp except"},
       {}},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // The settings are placed on an interface and not on the zone, so the exception has to survive
    // being collected into the zone's lists.
    ctx.ConfigReply(kZones, Cfg("<security><zones><security-zone><name>trust</name>"
                                "<interfaces><name>ge-0/0/1.0</name><host-inbound-traffic>" +
                                c.inbound +
                                "</host-inbound-traffic></interfaces></security-zone></zones>"
                                "</security>"));
    auto r = securityZones(ctx);
    ASSERT_TRUE(r) << c.what;
    auto z = AsInstance(r->at(0));
    EXPECT_EQ(Sorted(z->L("hostInboundServices")), c.services) << c.what;
    EXPECT_EQ(Sorted(z->L("hostInboundProtocols")), c.protocols) << c.what;
  }
}

// A match with source-address-excluded takes every address but the listed ones.
TEST(SecurityPolicies, ExcludedAddressesListedAsSuch) {
  // The flag belongs to one side of the match and applies to all addresses on that side: with
  // source-address-excluded, "staff" and "lab" both get the suffix while the destination "any"
  // stays plain. The applications are not affected.
  struct Case {
    std::string what, flags;
    std::vector<std::string> sources, destinations;
  } cases[] = {
      {"none", "", {"staff", "lab"}, {"any"}},
      {"sources", "<source-address-excluded/>", {"staff excluded", "lab excluded"}, {"any"}},
      {"destinations", "<destination-address-excluded/>", {"staff", "lab"}, {"any excluded"}},
      {"both, written before the addresses",
       "<destination-address-excluded/><source-address-excluded/>",
       {"staff excluded", "lab excluded"},
       {"any excluded"}},
  };
  // Holds the addresses without any flag. Two sources are used to show that the suffix is not put
  // on the first or last one only.
  const std::string match_end =
      "<source-address>staff</source-address><source-address>lab</source-address>"
      "<destination-address>any</destination-address><application>any</application>";
  for (const auto& c : cases) {
    // The label decides where the flags go: before the addresses for the case whose name starts
    // with "both", after them otherwise. Rewording that label would quietly move the flags and
    // lose the test of a flag read before the addresses it applies to.
    std::string match = c.what.starts_with("both") ? c.flags + match_end : match_end + c.flags;
    DeviceContext ctx;
    // The same match is used in a zone-pair policy and in a global one, so a single reply checks
    // both kinds. That is why two instances are expected.
    ctx.ConfigReply(
        kPolicies,
        Cfg("<security><policies><policy><from-zone-name>trust</from-zone-name><to-zone-name>untrust"
            "</to-zone-name><policy><name>p</name><match>" +
            match +
            "</match><then><deny/></then></policy></policy><global><policy><name>g</name><match>" +
            match + "</match><then><deny/></then></policy></global></policies></security>"));
    auto r = securityPolicies(ctx);
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->size(), 2u) << c.what;
    for (const auto& p : Instances(*r)) {
      // The policy's id is printed next to the case because the loop covers both kinds, and the
      // case name alone would not say which one failed.
      EXPECT_EQ(p->L("sourceAddresses"), c.sources) << c.what << " " << p->id;
      EXPECT_EQ(p->L("destinationAddresses"), c.destinations) << c.what << " " << p->id;
      EXPECT_EQ(p->L("applications"), std::vector<std::string>{"any"}) << c.what;
    }
  }
}

// Rules are returned by kind (source, destination, static), then by rule-set, then by rule. The
// rule-set named "empty" has no rules and gives nothing, and the pool defined beside the rule-sets
// is not a rule, so the count is 4 + 2 + 2 = 8.
TEST(NatRules, KindsMatchesAndTranslations) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kNat,
      Cfg("<security><nat><source><pool><name>p</name></pool><rule-set><name> rs1 </name><from><zone>trust</zone></from>"
          "<rule><name>r1</name><src-nat-rule-match><source-address> 10.0.0.0/8 </source-address><source-address>10.1.0.0/16</source-address>"
          "<destination-address>0.0.0.0/0</destination-address></src-nat-rule-match><then><source-nat><interface/><pool><pool-name>p</pool-name></pool></source-nat></then></rule>"
          "<rule><name>r2</name><then><source-nat><pool/></source-nat></then></rule>"
          "<rule><name>r3</name><then><source-nat><off/></source-nat></then></rule>"
          "<rule><name>r4</name></rule></rule-set><rule-set><name>empty</name></rule-set></source>"
          "<destination><rule-set><name>rs2</name><rule><name>d1</name><dest-nat-rule-match><source-address>0.0.0.0/0</source-address>"
          "<destination-address><dst-addr>203.0.113.10/32</dst-addr>\n</destination-address><destination-port><dst-port>443</dst-port></destination-port></dest-nat-rule-match>"
          "<then><destination-nat><pool><pool-name> web </pool-name></pool></destination-nat></then></rule>"
          "<rule><name>d2</name><dest-nat-rule-match><destination-port>80</destination-port></dest-nat-rule-match><then><destination-nat><off/></destination-nat></then></rule>"
          "</rule-set></destination>"
          "<static><rule-set><name>rs3</name><rule><name>s1</name><match><destination-address>203.0.113.5/32</destination-address>"
          "<destination-port> 22 </destination-port></match><then><static-nat><prefix><addr-prefix>10.0.0.5/32</addr-prefix></prefix></static-nat>"
          "<static-nat-prefix> 10.0.0.5/32 </static-nat-prefix></then></rule>"
          "<rule><name>s2</name><then><static-nat-prefix>  </static-nat-prefix></then></rule></rule-set></static></nat></security>"));
  auto r = natRules(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{
                         "junos.natRule/source/rs1/r1", "junos.natRule/source/rs1/r2",
                         "junos.natRule/source/rs1/r3", "junos.natRule/source/rs1/r4",
                         "junos.natRule/destination/rs2/d1", "junos.natRule/destination/rs2/d2",
                         "junos.natRule/static/rs3/s1", "junos.natRule/static/rs3/s2"}));
  // One row per rule, in the order of the ids above. For r1 the interface element wins over the
  // pool beside it, so the target stays empty. A pool without a name, as in r2, still sets the
  // type. The port of d1 is empty because its value sits in a dst-port child, which is not read,
  // while d2 has it as plain text. The blank static-nat-prefix of s2 counts as no translation.
  struct Want {
    std::string src, dst, port, type, target;
  } want[] = {
      {"10.0.0.0/8, 10.1.0.0/16", "0.0.0.0/0", "", "interface", ""},  // every occurrence
      {"", "", "", "pool", ""},
      {"", "", "", "off", ""},
      {"", "", "", "", ""},
      {"0.0.0.0/0", "203.0.113.10/32", "", "pool", "web"},  // the value sits in dst-addr
      {"", "", "80", "off", ""},
      {"", "203.0.113.5/32", "22", "prefix", "10.0.0.5/32"},
      {"", "", "", "", ""},
  };
  auto list = Instances(*r);
  // The index runs over the result and is used on the table as well, so a rule added to the
  // configuration above needs its row at the same position.
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->S("matchSourceAddress"), want[i].src) << i;
    EXPECT_EQ(list[i]->S("matchDestinationAddress"), want[i].dst) << i;
    EXPECT_EQ(list[i]->S("matchDestinationPort"), want[i].port) << i;
    EXPECT_EQ(list[i]->S("translationType"), want[i].type) << i;
    EXPECT_EQ(list[i]->S("translationTarget"), want[i].target) << i;
  }
  EXPECT_EQ(list[0]->S("ruleSet"), "rs1");
  // Index 6 is s1, the first static rule, after four source and two destination rules. Its match
  // is written in a plain match element, which is accepted too.
  EXPECT_EQ(list[6]->S("natType"), "static");
}

// Real configurations (and Junos's YANG): each kind has its own match element, and the match
// values are child elements.
TEST(NatRules, RealShapesOfAllThreeKinds) {
  // The type comes first because it is also the part of the id that follows "junos.natRule/". The
  // translation is the name of the element found under the kind's own translation element, such as
  // "interface", "prefix-name" or "nptv6-prefix".
  struct Want {
    std::string type, src, dst, port, translation, target;
  };
  struct Case {
    // The kind names the element under nat that the rule is placed in, and the rule is the markup
    // that follows its name. The two have to agree, because the match element differs by kind.
    std::string what, kind, rule;
    Want want;
  } cases[] = {
      {"source: texts in its match element",
       "source",
       "<src-nat-rule-match><source-address>10.0.0.0/8</source-address><destination-address>"
       "0.0.0.0/0</destination-address></src-nat-rule-match><then><source-nat><interface/>"
       "</source-nat></then>",
       {"source", "10.0.0.0/8", "0.0.0.0/0", "", "interface", ""}},
      {"source: by address-book name",
       "source",
       "<src-nat-rule-match>\n<source-address-name>GBL_RFC1918</source-address-name>\n"
       "</src-nat-rule-match>\n<then>\n<source-nat>\n<interface>\n</interface>\n</source-nat>\n"
       "</then>",
       {"source", "GBL_RFC1918", "", "", "interface", ""}},
      {"source: addresses and names together, in document order",
       "source",
       "<src-nat-rule-match><source-address> 10.0.0.0/8 </source-address><source-address-name>"
       "GBL_RFC1918</source-address-name><source-address>172.16.0.0/12</source-address>"
       "<destination-address>198.51.100.0/24</destination-address><destination-address-name>"
       "PARTNERS</destination-address-name><destination-address>203.0.113.0/24"
       "</destination-address></src-nat-rule-match>",
       {"source", "10.0.0.0/8, GBL_RFC1918, 172.16.0.0/12",
        "198.51.100.0/24, PARTNERS, 203.0.113.0/24", "", "", ""}},
      {"destination: sources by name",
       "destination",
       "<dest-nat-rule-match><source-address-name>PARTNERS</source-address-name>"
       "<source-address>192.0.2.0/24</source-address><destination-address><dst-addr>"
       "203.0.113.10/32</dst-addr></destination-address></dest-nat-rule-match>",
       {"destination", "PARTNERS, 192.0.2.0/24", "203.0.113.10/32", "", "", ""}},
      {"destination: address in dst-addr, port by name",
       "destination",
       "<dest-nat-rule-match><source-address>0.0.0.0/0</source-address><destination-address>"
       "<dst-addr>203.0.113.10/32</dst-addr></destination-address><destination-port><name>443"
       "</name></destination-port></dest-nat-rule-match><then><destination-nat><pool><pool-name>"
       "web</pool-name></pool></destination-nat></then>",
       {"destination", "0.0.0.0/0", "203.0.113.10/32", "443", "pool", "web"}},
      {"destination: address by name, port range's low end",
       "destination",
       "<dest-nat-rule-match><destination-address-name><dst-addr-name>web-public</dst-addr-name>"
       "</destination-address-name><destination-port><low> 8080 </low><high>8090</high>"
       "</destination-port></dest-nat-rule-match>",
       {"destination", "", "web-public", "8080", "", ""}},
      {"static: prefix",
       "static",
       "<static-nat-rule-match><destination-address><dst-addr>203.0.113.20/32</dst-addr>"
       "</destination-address><destination-port><low>22</low><high>22</high></destination-port>"
       "</static-nat-rule-match><then><static-nat><prefix><addr-prefix>10.0.2.20/32</addr-prefix>"
       "<mapped-port><low>2222</low></mapped-port></prefix></static-nat></then>",
       {"static", "", "203.0.113.20/32", "22", "prefix", "10.0.2.20/32"}},
      {"static: prefix name",
       "static",
       "<static-nat-rule-match><destination-address-name><dst-addr-name>srv2-public"
       "</dst-addr-name></destination-address-name></static-nat-rule-match><then><static-nat>"
       "<prefix-name><addr-prefix-name> srv2-private </addr-prefix-name></prefix-name></static-nat>"
       "</then>",
       {"static", "", "srv2-public", "", "prefix-name", "srv2-private"}},
      {"static: NPTv6 prefix",
       "static",
       "<static-nat-rule-match><destination-address><dst-addr>2001:db8::/64</dst-addr>"
       "</destination-address></static-nat-rule-match><then><static-nat><nptv6-prefix>"
       "<addr-prefix>2001:db8:1::/64</addr-prefix></nptv6-prefix></static-nat></then>",
       {"static", "", "2001:db8::/64", "", "nptv6-prefix", "2001:db8:1::/64"}},
      {"static: inet",
       "static",
       "<static-nat-rule-match><destination-address><dst-addr>64:ff9b::/96</dst-addr>"
       "</destination-address></static-nat-rule-match><then><static-nat><inet/></static-nat>"
       "</then>",
       {"static", "", "64:ff9b::/96", "", "inet", ""}},
      {"static: the rule-match element wins over match",
       "static",
       "<match><destination-address>192.0.2.1/32</destination-address></match>"
       "<static-nat-rule-match><destination-address><dst-addr>192.0.2.2/32</dst-addr>"
       "</destination-address></static-nat-rule-match>",
       {"static", "", "192.0.2.2/32", "", "", ""}},
      {"destination: a child value wins over the element's own text",
       "destination",
       "<dest-nat-rule-match><destination-address>192.0.2.9/32<dst-addr>192.0.2.3/32</dst-addr>"
       "</destination-address><destination-port>80<name>8080</name></destination-port>"
       "</dest-nat-rule-match>",
       {"destination", "", "192.0.2.3/32", "8080", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    // Wraps the case's markup in one rule "r" of one rule-set "rs", so exactly one instance is
    // expected and its id differs between cases only in the kind.
    ctx.ConfigReply(kNat, Cfg("<security><nat><" + c.kind +
                              "><rule-set><name>rs</name><rule><name>"
                              "r</name>" +
                              c.rule + "</rule></rule-set></" + c.kind + "></nat></security>"));
    auto r = natRules(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->size(), 1u);
    auto rule = AsInstance((*r)[0]);
    EXPECT_EQ(rule->id, "junos.natRule/" + c.want.type + "/rs/r");
    EXPECT_EQ(rule->S("matchSourceAddress"), c.want.src);
    EXPECT_EQ(rule->S("matchDestinationAddress"), c.want.dst);
    EXPECT_EQ(rule->S("matchDestinationPort"), c.want.port);
    // Cases without a then element expect both the type and the target to be empty, so a rule that
    // has only a match is still reported.
    EXPECT_EQ(rule->S("translationType"), c.want.translation);
    EXPECT_EQ(rule->S("translationTarget"), c.want.target);
  }
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
