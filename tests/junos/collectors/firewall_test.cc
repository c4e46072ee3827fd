/*
 * Checks how the collectors for IPsec associations, screen profiles and firewall filters and terms
 * turn XML replies into resources: their ids, field values and order. A test loads replies into a
 * DeviceContext, stored under the request they answer, then calls the collector and reads the
 * created instances back. A reply has to be set before the call, since a request without one
 * counts as refused, which the IPsec tests use to reach the second request. Small helpers build
 * the XML around the part a case varies, and table cases get a new context so that nothing carries
 * over.
 */
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

constexpr const char* kCfg =
    "<configuration xmlns=\"http://xml.juniper.net/xnm/1.1/xnm\" junos:commit-user=\"admin\">";
// Closes the element that kCfg leaves open. An empty inner text gives a configuration with nothing
// in it, which the tests use for a feature that is not configured.
std::string Cfg(const std::string& inner) { return std::string(kCfg) + inner + "</configuration>"; }
// ConfigReply stores a reply under this filter, so it has to match the filter the collector asks
// with. firewallFilters and terms both use it.
constexpr const char* kFirewall = "<configuration><firewall/></configuration>";
constexpr const char* kScreen = "<configuration><security><screen/></security></configuration>";

TEST(Ipsec, BlocksIdsAndTrimming) {
  DeviceContext ctx;
  // The two blocks differ: the first is full and has padded values, the second leaves most
  // elements out and has words where numbers are expected.
  ctx.RPCReply(
      "<get-ipsec-security-associations-information/>",
      "<ipsec-security-associations-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-kmd\">"
      "<total-active-tunnels>2</total-active-tunnels><ipsec-security-associations-block>"
      "<sa-block-state>up</sa-block-state><ipsec-security-associations><sa-direction>&lt;</sa-direction><sa-index>3</sa-index>"
      "<sa-remote-gateway>\n198.51.100.7\n</sa-remote-gateway><sa-local-gateway> 203.0.113.1 </sa-local-gateway><sa-state>up</sa-state>"
      "<sa-protocol>ESP</sa-protocol><sa-spi-inbound> 0x1a </sa-spi-inbound><sa-spi-outbound>0x2b</sa-spi-outbound>"
      "<sa-auth-algorithm>hmac-sha256-128</sa-auth-algorithm><sa-enc-algorithm>aes-cbc-256</sa-enc-algorithm>"
      "<sa-lifetime-remaining>3363</sa-lifetime-remaining><sa-monitoring-state>-</sa-monitoring-state></ipsec-security-associations>"
      "</ipsec-security-associations-block><ipsec-security-associations-block><ipsec-security-associations><sa-index>idx</sa-index>"
      "<sa-spi-inbound>0x3c</sa-spi-inbound><sa-spi-outbound>0x4d</sa-spi-outbound><sa-lifetime-remaining>expired</sa-lifetime-remaining>"
      "</ipsec-security-associations></ipsec-security-associations-block></ipsec-security-associations-information>");
  auto r = ipsecSecurityAssociations(ctx);
  ASSERT_TRUE(r);
  // An id is built from index, inbound SPI and outbound SPI after trimming, so " 0x1a " appears as
  // 0x1a. The second index, "idx", is not a number and becomes 0.
  EXPECT_EQ(Ids(*r),
            (std::vector<std::string>{"junos.ipsec/3/0x1a/0x2b", "junos.ipsec/0/0x3c/0x4d"}));
  auto sa = AsInstance((*r)[0]);
  EXPECT_EQ(sa->S("remoteGateway"), "198.51.100.7");
  EXPECT_EQ(sa->S("localGateway"), "203.0.113.1");
  EXPECT_EQ(sa->S("status"), "up");
  EXPECT_EQ(sa->S("protocol"), "ESP");
  EXPECT_EQ(sa->S("authAlgorithm"), "hmac-sha256-128");
  EXPECT_EQ(sa->S("encAlgorithm"), "aes-cbc-256");
  EXPECT_EQ(sa->I("lifetimeRemaining"), 3363);
  EXPECT_EQ(sa->S("monitoringState"), "-");
  // "expired" holds no number, so the lifetime is 0 and the association is still kept.
  EXPECT_EQ(AsInstance((*r)[1])->I("lifetimeRemaining"), 0);
  DeviceContext none;
  none.RPCReply(
      "<get-ipsec-security-associations-information/>",
      "<ipsec-security-associations-information><total-active-tunnels>0</total-active-tunnels></ipsec-security-associations-information>");
  EXPECT_TRUE(ipsecSecurityAssociations(none)->empty());
}

// Junos 24.4 refuses the first request and answers the security-associations one, one element
// per direction.
std::string Sa244(const std::string& block_extra, const std::string& sa) {
  // block_extra lands inside the block but before the association, so it holds values of the block
  // as a whole. sa may close the association and open another one, which puts two in the same
  // block.
  return "<ipsec-security-associations-information "
         "xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-kmd\">\n"
         "<total-active-tunnels>1</total-active-tunnels>\n<ipsec-security-associations-block>\n"
         "<sa-block-state>up</sa-block-state>\n" +
         block_extra + "<ipsec-security-associations>\n" + sa +
         "</ipsec-security-associations>\n</ipsec-security-associations-block>\n"
         "</ipsec-security-associations-information>\n";
}

// Gives only the elements inside one association. direction is inserted as raw XML, so a caller
// writes an angle bracket escaped, and spi is not trimmed, so padding can be tested. There is no
// sa-state, which makes the block's state count unless a caller appends one.
std::string Sa(const std::string& direction, const std::string& spi,
               const std::string& lifetime = "<sa-hard-lifetime>3363/ unlim</sa-hard-lifetime>") {
  return "<sa-direction>" + direction +
         "</sa-direction>\n<sa-tunnel-index>131073</sa-tunnel-index>\n<sa-spi>" + spi +
         "</sa-spi>\n<sa-aux-spi>0</sa-aux-spi>\n<sa-remote-gateway>198.51.100.7</sa-remote-gateway>\n"
         "<sa-port>500</sa-port>\n<sa-vpn-monitoring-state>-</sa-vpn-monitoring-state>\n"
         "<sa-protocol>ESP:aes-gcm-256/None</sa-protocol>\n"
         "<sa-esp-encryption-algorithm>aes-gcm-256</sa-esp-encryption-algorithm>\n"
         "<sa-hmac-algorithm>none</sa-hmac-algorithm>\n" +
         lifetime + "\n<sa-lifesize-remaining>unlim</sa-lifesize-remaining>\n";
}

constexpr const char* kIpsec = "<get-ipsec-security-associations-information/>";
constexpr const char* kSas = "<get-security-associations-information/>";

TEST(Ipsec, SecondRequestOnlyAfterARefusal) {
  const std::string part =
      "<ipsec-security-associations-information><ipsec-security-associations-block>"
      "<ipsec-security-associations><sa-index>1</sa-index><sa-spi-inbound>0xa</sa-spi-inbound>"
      "</ipsec-security-associations></ipsec-security-associations-block>"
      "</ipsec-security-associations-information>";
  // The error that must survive when neither request is answered: it names the first request even
  // though the second one failed too.
  const std::string refused =
      "get-ipsec-security-associations-information failed: NETCONF RPC failed: netconf rpc "
      "[error] '\nsyntax error\n'";
  struct Case {
    std::string what;
    std::optional<std::string> first, second;          // none: refused ("syntax error")
    bool first_breaks = false, second_breaks = false;  // the session fails instead
    // sent lists the requests in order. In ids a missing SPI leaves its place empty: index 1 with
    // only 0xa inbound gives junos.ipsec/1/0xa/ with a trailing slash.
    std::vector<std::string> sent, ids;
    std::string error;
  } cases[] = {
      {"the first answers",
       part,
       Sa244("", Sa("&lt;", "0xb")),
       false,
       false,
       {kIpsec},
       {"junos.ipsec/1/0xa/"},
       ""},
      {"refused, then the second answers",
       std::nullopt,
       Sa244("", Sa("&lt;", "0xb")),
       false,
       false,
       {kIpsec, kSas},
       {"junos.ipsec/131073/0xb/"},
       ""},
      {"both refused: the first failure",
       std::nullopt,
       std::nullopt,
       false,
       false,
       {kIpsec, kSas},
       {},
       refused},
      {"refused, then a broken session: the first failure",
       std::nullopt,
       std::nullopt,
       false,
       true,
       {kIpsec, kSas},
       {},
       refused},
      {"a broken session is no refusal: no second request",
       std::nullopt,
       Sa244("", Sa("&lt;", "0xb")),
       true,
       false,
       {kIpsec},
       {},
       "get-ipsec-security-associations-information failed: NETCONF RPC failed: closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    if (c.first) ctx.RPCReply(kIpsec, *c.first);
    if (c.second) ctx.RPCReply(kSas, *c.second);
    // A broken session is a different failure from a refusal. In the last case the second reply is
    // ready, yet only kIpsec may be sent, so the collector must stop by itself.
    if (c.first_breaks) ctx.FailRequest(kIpsec, "closed");
    if (c.second_breaks) ctx.FailRequest(kSas, "closed");
    auto r = ipsecSecurityAssociations(ctx);
    EXPECT_EQ(ctx.sent, c.sent);
    ExpectOutcome(r, c.ids, c.error);
  }
}

TEST(Ipsec, NewerReplyShape) {
  DeviceContext ctx;
  // No reply is set for kIpsec, so the collector is refused and goes on to this request. The
  // closing and opening tags in the middle split the text into two associations, and the appended
  // state and gateway belong to the second.
  ctx.RPCReply(
      kSas,
      Sa244("<sa-local-gateway>203.0.113.1</sa-local-gateway>\n",
            Sa("&lt;", " 0x8a1b2c3d ") +
                "</ipsec-security-associations>\n"
                "<ipsec-security-associations>\n" +
                Sa("&gt;", "0x4e5f6a7b") +
                "<sa-state>rekeying</sa-state><sa-local-gateway>203.0.113.9</sa-local-gateway>"));
  auto r = ipsecSecurityAssociations(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // An association here carries one direction, so its other SPI is empty. The less-than sign fills
  // the inbound place and the greater-than sign the outbound one, which leaves a trailing slash in
  // one id and a doubled slash in the other.
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.ipsec/131073/0x8a1b2c3d/",
                                               "junos.ipsec/131073//0x4e5f6a7b"}));
  auto in = AsInstance((*r)[0]);
  // Comes from sa-tunnel-index, as this reply has no sa-index.
  EXPECT_EQ(in->I("index"), 131073);
  EXPECT_EQ(in->S("spiInbound"), "0x8a1b2c3d");
  EXPECT_EQ(in->S("spiOutbound"), "");
  EXPECT_EQ(in->S("status"), "up");                 // the block's state
  EXPECT_EQ(in->S("localGateway"), "203.0.113.1");  // the block's
  EXPECT_EQ(in->S("remoteGateway"), "198.51.100.7");
  EXPECT_EQ(in->S("protocol"), "ESP:aes-gcm-256/None");
  EXPECT_EQ(in->S("authAlgorithm"), "none");
  EXPECT_EQ(in->S("encAlgorithm"), "aes-gcm-256");
  EXPECT_EQ(in->S("monitoringState"), "-");
  EXPECT_EQ(in->I("lifetimeRemaining"), 3363);
  auto out = AsInstance((*r)[1]);
  EXPECT_EQ(out->S("spiOutbound"), "0x4e5f6a7b");
  EXPECT_EQ(out->S("status"), "rekeying");           // the SA's own state first
  EXPECT_EQ(out->S("localGateway"), "203.0.113.9");  // and its own gateway
}

TEST(Ipsec, DirectionsAndOlderReleasesElementsFirst) {
  // sa is the body of one or more associations; the other fields are what the first must hold.
  // With "both" as direction the SPI 0x1 belongs to neither side, so in and out are empty.
  struct Case {
    std::string what, sa;
    std::string in, out, auth, enc, monitoring;
    std::int64_t index;
  } cases[] = {
      {"words for directions",
       Sa("inbound", "0x1") +
           "</ipsec-security-associations>"
           "<ipsec-security-associations>" +
           Sa("outbound", "0x2"),
       "0x1", "", "none", "aes-gcm-256", "-", 131073},
      {"an unknown direction gives no SPI", Sa("both", "0x1"), "", "", "none", "aes-gcm-256", "-",
       131073},
      {"the older releases' elements win where present",
       Sa("&lt;", "0x1") + "<sa-index>4</sa-index><sa-spi-inbound>0x9</sa-spi-inbound>"
                           "<sa-auth-algorithm>hmac-sha1-96</sa-auth-algorithm>"
                           "<sa-enc-algorithm>aes-cbc-128</sa-enc-algorithm>"
                           "<sa-monitoring-state>up</sa-monitoring-state>",
       "0x9", "", "hmac-sha1-96", "aes-cbc-128", "up", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    // In the last case both shapes are present: 0x9, index 4 and the older algorithm and
    // monitoring elements replace 0x1, 131073 and the values Sa writes.
    ctx.RPCReply(kSas, Sa244("", c.sa));
    auto r = ipsecSecurityAssociations(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    // Only the first association is compared, so the outbound one with 0x2 in the first case is
    // not looked at.
    auto sa = AsInstance((*r)[0]);
    EXPECT_EQ(sa->S("spiInbound"), c.in);
    EXPECT_EQ(sa->S("spiOutbound"), c.out);
    EXPECT_EQ(sa->S("authAlgorithm"), c.auth);
    EXPECT_EQ(sa->S("encAlgorithm"), c.enc);
    EXPECT_EQ(sa->S("monitoringState"), c.monitoring);
    EXPECT_EQ(sa->I("index"), c.index);
  }
}

TEST(Ipsec, LifetimeIsTheFirstNumber) {
  // The first run of digits counts wherever it stands: "Expires in 3538 seconds" gives 3538. Text
  // without digits and a missing element both give 0, and twenty nines do not fit 64 bits, so the
  // result stops at the largest value.
  struct Case {
    std::string elements;
    std::int64_t want;
  } cases[] = {
      {"<sa-hard-lifetime>3363/ unlim</sa-hard-lifetime>", 3363},
      {"<sa-hard-lifetime>747</sa-hard-lifetime>", 747},
      {"<sa-hard-lifetime>Expires in 3538 seconds</sa-hard-lifetime>", 3538},
      {"<sa-hard-lifetime>unlim</sa-hard-lifetime>", 0},
      {"", 0},
      {"<sa-hard-lifetime>99999999999999999999 s</sa-hard-lifetime>",
       std::numeric_limits<std::int64_t>::max()},
      // The older releases' element first, also in their "N/ unlim" form.
      {"<sa-lifetime-remaining>3363/ unlim</sa-lifetime-remaining>", 3363},
      {"<sa-lifetime-remaining>120</sa-lifetime-remaining>"
       "<sa-hard-lifetime>3600</sa-hard-lifetime>",
       120},
      {"<sa-lifetime-remaining>unlim</sa-lifetime-remaining>"
       "<sa-hard-lifetime>3600</sa-hard-lifetime>",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    DeviceContext ctx;
    // elements replaces the default lifetime of Sa. In the last case sa-lifetime-remaining is
    // present without a number, and the result is 0, not the 3600 beside it: the presence of the
    // element decides, not its value.
    ctx.RPCReply(kSas, Sa244("", Sa("&lt;", "0x1", c.elements)));
    auto r = ipsecSecurityAssociations(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(AsInstance((*r)[0])->I("lifetimeRemaining"), c.want);
  }
}

TEST(Screens, FlagsInFixedOrder) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kScreen,
      Cfg("<security><screen><ids-option><name> untrust-screen </name><tcp><land/><syn-flood><alarm-threshold>1024</alarm-threshold>"
          "</syn-flood></tcp><icmp><ping-death/></icmp></ids-option><ids-option><name>quiet</name><limit-session/></ids-option>"
          "<ids-option><name>all</name><ip><tear-drop/><source-route-option/></ip><tcp><winnuke/></tcp></ids-option></screen></security>"));
  auto r = screenProfiles(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.screen/untrust-screen", "junos.screen/quiet",
                                               "junos.screen/all"}));
  auto list = Instances(*r);
  // The reply has land before syn-flood and ping-death last, so this order comes from the
  // collector. An element counts as set whether it is empty like land or has content like
  // syn-flood.
  EXPECT_EQ(list[0]->L("options"),
            (std::vector<std::string>{"icmp-ping-death", "tcp-syn-flood", "tcp-land"}));
  EXPECT_TRUE(list[0]->B("icmpPingDeath"));
  EXPECT_TRUE(list[0]->B("tcpSynFlood"));
  EXPECT_FALSE(list[0]->B("ipTearDrop"));
  // The quiet profile sets only limit-session, which is none of these six, so the flags stay false
  // and options is empty.
  for (const char* f :
       {"icmpPingDeath", "ipSourceRoute", "ipTearDrop", "tcpSynFlood", "tcpLand", "tcpWinNuke"}) {
    EXPECT_FALSE(list[1]->B(f)) << f;
  }
  EXPECT_TRUE(list[1]->L("options").empty());
  EXPECT_EQ(list[2]->L("options"),
            (std::vector<std::string>{"ip-source-route-option", "ip-tear-drop", "tcp-winnuke"}));
  DeviceContext none;
  none.ConfigReply(kScreen, Cfg(""));
  EXPECT_TRUE(screenProfiles(none)->empty());
}

// name is written as given, so a caller can pad it to test trimming.
std::string Filter(const std::string& name, const std::string& terms = "") {
  return "<filter><name>" + name + "</name>" + terms + "</filter>";
}
std::string Term(const std::string& name) { return "<term><name>" + name + "</name></term>"; }

TEST(FirewallFilters, FamiliesAndHiddenDuplicates) {
  DeviceContext ctx;
  // Filters outside a family count as inet. After trimming, " b " there and b under inet are the
  // same filter, so inet/b is expected once, while a under inet6 stays separate from a at the top.
  // The policer is no filter and is passed over.
  ctx.ConfigReply(
      kFirewall, Cfg("<firewall>" + Filter("a") + Filter(" b ") + "<family><inet>" + Filter("b") +
                     Filter("c") + "</inet><inet6>" + Filter("a") + "</inet6><ethernet-switching>" +
                     Filter("d") +
                     "</ethernet-switching></family><policer><name>p</name></policer></firewall>"));
  auto r = firewallFilters(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r),
            (std::vector<std::string>{"junos.firewallFilter/inet/a", "junos.firewallFilter/inet/b",
                                      "junos.firewallFilter/inet/c", "junos.firewallFilter/inet6/a",
                                      "junos.firewallFilter/ethernet-switching/d"}));
  DeviceContext none;
  none.ConfigReply(kFirewall, Cfg(""));
  EXPECT_TRUE(firewallFilters(none)->empty());
}

TEST(FirewallFilters, RepeatedNamesShareAnInstance) {
  DeviceContext ctx;
  ctx.ConfigReply(kFirewall, Cfg("<firewall><family><inet>" + Filter("x", Term("t1")) +
                                 Filter("x", Term("t2")) + "</inet></family></firewall>"));
  auto r = firewallFilters(ctx);
  ASSERT_TRUE(r);
  // Unlike the duplicate between the top level and family inet above, two filters of one name
  // within a family both stay in the list, as two entries for the same instance.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (*r)[1]);
  // The lookup gathers the terms of both filters named x, in the order of the reply.
  auto t = terms(ctx, "x", "inet");
  ASSERT_TRUE(t);
  EXPECT_EQ(Ids(*t), (std::vector<std::string>{"junos.firewallTerm/inet/x/t1",
                                               "junos.firewallTerm/inet/x/t2"}));
}

TEST(FirewallTerms, CandidatesByFamily) {
  const std::string config =
      Cfg("<firewall>" + Filter(" f1 ", Term("top")) + "<family><inet>" +
          Filter("f1", Term("t1") + Term("t2")) + "</inet><inet6>" + Filter("f1", Term("v6")) +
          "</inet6><ethernet-switching>" + Filter("f1", Term("l2")) +
          "</ethernet-switching></family></firewall>");
  // Asking for inet finds the filter at the top as well as the one under inet, in that order: top,
  // t1, t2. The other families see only their own, and an empty or unknown family or a filter that
  // does not exist gives an empty list, not an error.
  struct Case {
    std::string name, family;
    std::vector<std::string> ids;
  } cases[] = {
      {"f1",
       "inet",
       {"junos.firewallTerm/inet/f1/top", "junos.firewallTerm/inet/f1/t1",
        "junos.firewallTerm/inet/f1/t2"}},
      {"f1", "inet6", {"junos.firewallTerm/inet6/f1/v6"}},
      {"f1", "ethernet-switching", {"junos.firewallTerm/ethernet-switching/f1/l2"}},
      {"f1", "", {}},
      {"f1", "mpls", {}},
      {"f2", "inet", {}},
      {" f1 ", "inet", {}},  // the stored name is compared as it stands
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.ConfigReply(kFirewall, config);
    // Names from the reply are trimmed but the argument is not, so "f1" finds the padded name at
    // the top while " f1 " finds nothing.
    auto r = terms(ctx, c.name, c.family);
    ASSERT_TRUE(r) << c.family;
    EXPECT_EQ(Ids(*r), c.ids) << c.name << "/" << c.family;
    EXPECT_EQ(ctx.sent.size(), 1u);  // read on every computation, whatever the family
    for (const auto& t : Instances(*r)) {
      EXPECT_EQ(t->S("filterName"), c.name);
      EXPECT_EQ(t->S("family"), c.family);
    }
  }
}

TEST(FirewallTerms, ConditionsAndActions) {
  using Dict = std::map<std::string, std::vector<std::string>>;
  struct Case {
    std::string what, body;
    Dict from;
    // Actions come in a fixed order: log, reject, discard, count, accept in the reply become
    // accept, discard, reject, log, count. Only the action's name is kept, so the counter name
    // ssh-hits does not appear.
    std::vector<std::string> then;
  } cases[] = {
      {"nothing", "", {}, {}},
      {"two addresses only, one an exception",
       "<from><source-address><name> 10.0.0.0/8 </name></source-address><source-address><name>192.0.2.0/24</name><except/></source-address></from>",
       {{"source-address", {"10.0.0.0/8", "192.0.2.0/24 except"}}},
       {}},
      {"a destination exception first",
       "<from><destination-address><name>\n10.0.0.0/8\n</name><except/></destination-address><destination-address><name>0.0.0.0/0</name></destination-address></from>",
       {{"destination-address", {"10.0.0.0/8 except", "0.0.0.0/0"}}},
       {}},
      {"every key",
       "<from><protocol> tcp </protocol><protocol>udp</protocol><port>bgp</port><destination-port>ssh</destination-port>"
       "<source-port>1024-65535</source-port><destination-address><name>203.0.113.1/32</name></destination-address></from>"
       "<then><count>ssh-hits</count><accept/></then>",
       {{"protocol", {"tcp", "udp"}},
        {"port", {"bgp"}},
        {"destination-port", {"ssh"}},
        {"source-port", {"1024-65535"}},
        {"destination-address", {"203.0.113.1/32"}}},
       {"accept", "count"}},
      {"an empty from matches everything", "<from>\n</from><then><accept/></then>", {}, {"accept"}},
      {"a prefix list, the only condition",
       "<from>\n<source-prefix-list>\n<name>MALICIOUS-SOURCES</name>\n</source-prefix-list>\n</from>"
       "<then><discard/></then>",
       {{"source-prefix-list", {"MALICIOUS-SOURCES"}}},
       {"discard"}},
      {"an established TCP session is not all TCP",
       "<from><protocol>tcp</protocol><tcp-established/></from>",
       {{"protocol", {"tcp"}}, {"tcp-established", {""}}},
       {}},
      {"lists with exceptions, flags and texts",
       "<from><destination-prefix-list><name>RE-ADDRESSES</name></destination-prefix-list>"
       "<prefix-list><name>TRUSTED</name></prefix-list><prefix-list><name> BOGONS </name><except/>"
       "</prefix-list><icmp-type>echo-request</icmp-type><icmp-type>echo-reply</icmp-type>"
       "<tcp-flags>\"(syn &amp; !ack)\"</tcp-flags><packet-length>0-1500</packet-length>"
       "<is-fragment/><ttl>1</ttl><interface>ge-0/0/0.0</interface></from>",
       {{"destination-prefix-list", {"RE-ADDRESSES"}},
        {"prefix-list", {"TRUSTED", "BOGONS except"}},
        {"icmp-type", {"echo-request", "echo-reply"}},
        {"tcp-flags", {"\"(syn & !ack)\""}},
        {"packet-length", {"0-1500"}},
        {"is-fragment", {""}},
        {"ttl", {"1"}},
        {"interface", {"ge-0/0/0.0"}}},
       {}},
      {"all actions",
       "<then><log/><reject><tcp-reset/></reject><discard/><count>c</count><accept/></then>",
       {},
       {"accept", "discard", "reject", "log", "count"}},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // The padding around t tests trimming in each case, since the id below is expected without it.
    ctx.ConfigReply(kFirewall, Cfg("<firewall><family><inet>" +
                                   Filter("f", "<term><name> t </name>" + c.body + "</term>") +
                                   "</inet></family></firewall>"));
    auto r = terms(ctx, "f", "inet");
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->size(), 1u) << c.what;
    auto t = AsInstance((*r)[0]);
    EXPECT_EQ(t->id, "junos.firewallTerm/inet/f/t");
    EXPECT_EQ(t->D("fromConditions"), c.from) << c.what;
    EXPECT_EQ(t->L("thenActions"), c.then) << c.what;
    // The map must keep its type even when it is empty, as in the case without any conditions.
    EXPECT_EQ(t->args.at("fromConditions")->Type, types::Dict);
  }
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
