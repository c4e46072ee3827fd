/*
 * Feeds canned device replies to the route, BGP neighbour and OSPF neighbour collectors and checks
 * the instances they return. A test registers a reply in a DeviceContext under the exact request
 * text, calls the collector with that context, asserts that the result holds a value, and then
 * reads ids through Ids and fields through Instances or AsInstance. Replies have to be registered
 * before the call. Table-driven tests make a new context per case, so no reply carries over to the
 * next. The BGP tests also cover a second, optional request whose session times are joined to the
 * peers of the first.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// Puts the given route-table markup under the reply's root element. The root declares a default
// namespace that carries a release number, so the expected values in the Routes tests hold only if
// the collector finds the elements inside that namespace.
std::string RouteInfo(const std::string& tables) {
  return "<route-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-routing\">" +
         tables + "</route-information>";
}

TEST(Routes, OneRoutePerNextHop) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-route-information/>",
      RouteInfo(
          "<route-table><table-name>inet.0</table-name><destination-count>3</destination-count>"
          "<rt junos:style=\"brief\"><rt-destination>10.0.0.0/8</rt-destination>"
          "<rt-entry><active-tag>*</active-tag><protocol-name>Static</protocol-name><preference>5</preference>"
          "<nh><to>192.168.1.1</to><via>ge-0/0/0.0</via></nh></rt-entry></rt>"
          "<rt><rt-destination>0.0.0.0/0</rt-destination><rt-entry><active-tag> * </active-tag><protocol-name>BGP</protocol-name>"
          "<preference>170</preference><metric>100</metric><nh><to>a</to><via>x</via></nh><nh><to>b</to><via>y</via></nh>"
          "<nh><to>c</to><via>z</via></nh></rt-entry></rt>"
          "<rt><rt-destination>192.0.2.1/32</rt-destination><rt-entry><active-tag>+</active-tag><protocol-name>Local</protocol-name>"
          "<preference>0</preference></rt-entry></rt>"
          "<rt><rt-destination>198.51.100.0/24</rt-destination></rt></route-table>"
          "<route-table><table-name>inet6.0</table-name></route-table>"));
  auto r = routes(ctx);
  // An ASSERT leaves the test at once on failure, which is needed here because the lines below
  // dereference r.
  ASSERT_TRUE(r);
  // An id is table, destination, protocol, next hop, interface and preference joined by slashes.
  // The slash inside a prefix is kept as it is, so an id cannot be split back into its parts by
  // slash alone. For the local route both the next hop and the interface are empty, which leaves
  // three slashes in a row before the preference 0.
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{
                         "junos.route/inet.0/10.0.0.0/8/Static/192.168.1.1/ge-0/0/0.0/5",
                         "junos.route/inet.0/0.0.0.0/0/BGP/a/x/170",
                         "junos.route/inet.0/0.0.0.0/0/BGP/b/y/170",
                         "junos.route/inet.0/0.0.0.0/0/BGP/c/z/170",
                         "junos.route/inet.0/192.0.2.1/32/Local///0",
                     }));
  // The instances come in the same order as the ids above: index 0 is the static route, 1 to 3 are
  // the BGP next hops and 4 is the local route.
  auto list = Instances(*r);
  EXPECT_TRUE(list[0]->B("active"));
  // The static entry has no metric element. A missing number reads as 0, so a reader of the field
  // cannot tell it from a metric that is really 0.
  EXPECT_EQ(list[0]->I("metric"), 0);
  // The three next hops sit in one rt-entry, so each instance repeats that entry's metric, active
  // mark and destination. The entry's tag is written with a space on both sides of the star and
  // still counts as active.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(list[i]->B("active"));
    EXPECT_EQ(list[i]->I("metric"), 100);
    EXPECT_EQ(list[i]->S("destination"), "0.0.0.0/0");
    EXPECT_EQ(list[i]->S("table"), "inet.0");
  }
  // A plus sign is not the active mark. With no nh there is nothing to fill nextHop and via from,
  // so both read as empty strings while the route itself is kept.
  EXPECT_FALSE(list[4]->B("active"));
  EXPECT_EQ(list[4]->S("nextHop"), "");
  EXPECT_EQ(list[4]->S("via"), "");
}

// A route is active when its tag, after trimming spaces and newlines, is exactly one star. Two
// stars fail, so a test for a leading star would be wrong, and a missing tag means inactive rather
// than an error.
TEST(Routes, ActiveTag) {
  struct Case {
    std::string tag;
    bool active;
  } cases[] = {{"<active-tag>*</active-tag>", true},   {"<active-tag>\n* \n</active-tag>", true},
               {"<active-tag>+</active-tag>", false},  {"<active-tag>-</active-tag>", false},
               {"<active-tag>**</active-tag>", false}, {"", false}};
  for (const auto& c : cases) {
    DeviceContext ctx;
    // The table has no name and the rt has no destination, protocol or next hop. One instance is
    // still expected, so the collector must not drop a route for lacking the parts its id is made
    // of.
    ctx.RPCReply("<get-route-information/>", RouteInfo("<route-table><rt><rt-entry>" + c.tag +
                                                       "</rt-entry></rt></route-table>"));
    auto r = routes(ctx);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    // The tag's markup is printed on failure because the cases have no other label.
    EXPECT_EQ(AsInstance((*r)[0])->B("active"), c.active) << c.tag;
  }
}

// Covers the two ends of the result's size: a reply without the expected root is a success with an
// empty list, not an error, and a repeated next hop is not merged away.
TEST(Routes, EmptyAndDuplicates) {
  DeviceContext empty;
  empty.RPCReply("<get-route-information/>", "<other/>");
  auto none = routes(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  DeviceContext ctx;
  // One entry lists the same next hop twice. Both copies get the same table, destination, protocol
  // and metric, so nothing tells the two instances apart.
  ctx.RPCReply(
      "<get-route-information/>",
      RouteInfo(
          "<route-table><table-name>t</table-name><rt><rt-destination>d</rt-destination>"
          "<rt-entry><protocol-name>p</protocol-name><metric>1</metric><nh><to>n</to></nh><nh><to>n</to></nh></rt-entry>"
          "</rt></route-table>"));
  auto r = routes(ctx);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  // Equal instances stay equal, which means neither gets a "#2" in its id. That suffix is for
  // instances that share an id but differ in their values, as in the next test.
  EXPECT_EQ((*r)[0], (*r)[1]);
}

// Two BGP paths to one destination through one next hop, learned from two peers: both stay,
// the inactive one under the id and "#2".
TEST(Routes, TwoPathsThroughOneNextHop) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-route-information/>",
      RouteInfo(
          "<route-table><table-name>inet.0</table-name><rt junos:style=\"brief\">"
          "<rt-destination>203.0.113.0/24</rt-destination>"
          "<rt-entry><active-tag>*</active-tag><current-active/><protocol-name>BGP</protocol-name>"
          "<preference>170</preference><metric>100</metric><learned-from>10.255.0.1</learned-from>"
          "<nh><selected-next-hop/><to>10.0.13.2</to><via>xe-0/0/0.0</via></nh></rt-entry>"
          "<rt-entry><active-tag> </active-tag><protocol-name>BGP</protocol-name><preference>170</preference>"
          "<metric>200</metric><learned-from>10.255.0.2</learned-from>"
          "<nh><to>10.0.13.2</to><via>xe-0/0/0.0</via></nh></rt-entry></rt></route-table>"));
  auto r = routes(ctx);
  ASSERT_TRUE(r);
  // Built from the parts both paths share. The metric (100 and 200), the active mark and the
  // learned-from address are what differ, and none of them is part of the id, hence the clash.
  const std::string id = "junos.route/inet.0/203.0.113.0/24/BGP/10.0.13.2/xe-0/0/0.0/170";
  // The first path in the reply keeps the plain id and the later one takes the suffix. With the
  // paths in the other order, the inactive one would hold the plain id.
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{id, id + "#2"}));
  auto list = Instances(*r);
  EXPECT_TRUE(list[0]->B("active"));
  EXPECT_EQ(list[0]->I("metric"), 100);
  // The second path's tag element is present but holds a single space. Trimmed, it is empty, which
  // counts as not active.
  EXPECT_FALSE(list[1]->B("active"));
  EXPECT_EQ(list[1]->I("metric"), 200);
}

TEST(Bgp, PeerAddressCut) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"10.0.0.1+179", "10.0.0.1"},
      {"\n 10.0.0.1+179 \n", "10.0.0.1"},
      {"2001:db8::1+179", "2001:db8::1"},
      {"10.0.0.1", "10.0.0.1"},
      {"+179", "+179"},
      {"a+b+c", "a+b"},
      {"10.0.0.1 +179", "10.0.0.1 "},
      {"", ""},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // The peer has no peer-cfg-rti element, so the ids expected below have no instance part. No
    // summary reply is registered either, and the collector has to succeed without one.
    ctx.RPCReply(
        "<get-bgp-neighbor-information/>",
        "<bgp-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-routing\"><bgp-peer junos:style=\"detail\"><peer-address>" +
            c.text + "</peer-address></bgp-peer></bgp-information>");
    auto r = bgpNeighbors(ctx);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(AsInstance((*r)[0])->S("peerAddress"), c.want) << c.text;
    // The id uses the cut address, the same text as the field. For the empty address it is just
    // the prefix with its slash, and the peer is still returned.
    EXPECT_EQ((*r)[0]->KytID(), "junos.bgpNeighbor/" + c.want);
  }
}

// A peer of a routing instance other than the main one is known by the instance and address.
TEST(Bgp, InstanceInTheId) {
  // The instance name is trimmed and then compared with "master", case included: " master\n" is
  // the main instance while "Master" is a separate one that shows up in the id. An empty, blank or
  // missing element is treated as the main instance, so a peer keeps one id whether or not its
  // release sends the element.
  struct Case {
    std::string what, instance, id;
  } cases[] = {
      {"a VRF", "<peer-cfg-rti>MAGIC</peer-cfg-rti>", "junos.bgpNeighbor/MAGIC/192.0.2.1"},
      {"trimmed", "<peer-cfg-rti>\n MAGIC \n</peer-cfg-rti>", "junos.bgpNeighbor/MAGIC/192.0.2.1"},
      {"the main instance", "<peer-cfg-rti>master</peer-cfg-rti>", "junos.bgpNeighbor/192.0.2.1"},
      {"the main instance, padded", "<peer-cfg-rti> master\n</peer-cfg-rti>",
       "junos.bgpNeighbor/192.0.2.1"},
      {"another case is another instance", "<peer-cfg-rti>Master</peer-cfg-rti>",
       "junos.bgpNeighbor/Master/192.0.2.1"},
      {"empty", "<peer-cfg-rti> </peer-cfg-rti>", "junos.bgpNeighbor/192.0.2.1"},
      {"none (older releases)", "", "junos.bgpNeighbor/192.0.2.1"},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-bgp-neighbor-information/>",
                 "<bgp-information><bgp-peer><peer-address>192.0.2.1+179</peer-address>" +
                     c.instance + "</bgp-peer></bgp-information>");
    auto r = bgpNeighbors(ctx);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(Ids(*r), std::vector<std::string>{c.id}) << c.what;
    // The instance goes into the id only. The address field stays the bare address, with the port
    // cut off, in all cases.
    EXPECT_EQ(AsInstance((*r)[0])->S("peerAddress"), "192.0.2.1") << c.what;
  }
}

// A VRF beside the main table with the same peer address: two sessions, each with its counts.
TEST(Bgp, OneAddressInTwoInstances) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-bgp-neighbor-information/>",
      "<bgp-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-routing\">"
      "<bgp-peer junos:style=\"detail\"><peer-address>192.0.2.1+179</peer-address><peer-as>65010</peer-as>"
      "<peer-cfg-rti>MAGIC</peer-cfg-rti><peer-fwd-rti>MAGIC</peer-fwd-rti><peer-state>Established</peer-state>"
      "<bgp-rib junos:style=\"detail\"><name>MAGIC.inet.0</name><received-prefix-count>216</received-prefix-count>"
      "<advertised-prefix-count>12</advertised-prefix-count></bgp-rib></bgp-peer>"
      "<bgp-peer junos:style=\"detail\"><peer-address>192.0.2.1+179</peer-address><peer-as>65020</peer-as>"
      "<peer-cfg-rti>master</peer-cfg-rti><peer-fwd-rti>master</peer-fwd-rti><peer-state>Active</peer-state>"
      "</bgp-peer></bgp-information>");
  auto r = bgpNeighbors(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.bgpNeighbor/MAGIC/192.0.2.1",
                                               "junos.bgpNeighbor/192.0.2.1"}));
  auto list = Instances(*r);
  // The counts have to be read from the peer's own bgp-rib children. The second peer has none and
  // must report 0, not the 216 of the peer before it.
  EXPECT_EQ(list[0]->I("receivedPrefixes"), 216);
  EXPECT_EQ(list[0]->S("state"), "Established");
  EXPECT_EQ(list[1]->I("receivedPrefixes"), 0);
  EXPECT_EQ(list[1]->I("peerAs"), 65020);
}

// The tables of a PE's master peer toward its route reflector, as an MX104 lists them: the three
// VPN tables of the peer's own routes (46 + 9 + 6 received), then each VRF table that imported
// copies of them, with no advertised count.
constexpr const char* kPeMasterRibs =
    R"(<bgp-rib junos:style="detail">
<name>bgp.l3vpn.0</name>
<rib-bit>10000</rib-bit>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
<send-state>in sync</send-state>
<active-prefix-count>40</active-prefix-count>
<received-prefix-count>46</received-prefix-count>
<accepted-prefix-count>46</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
<advertised-prefix-count>21</advertised-prefix-count>
</bgp-rib>
<bgp-rib junos:style="detail">
<name>bgp.l3vpn-inet6.0</name>
<rib-bit>10001</rib-bit>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
<send-state>in sync</send-state>
<active-prefix-count>9</active-prefix-count>
<received-prefix-count>9</received-prefix-count>
<accepted-prefix-count>8</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
<advertised-prefix-count>6</advertised-prefix-count>
</bgp-rib>
<bgp-rib junos:style="detail">
<name>bgp.l2vpn.0</name>
<rib-bit>10002</rib-bit>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
<send-state>in sync</send-state>
<active-prefix-count>6</active-prefix-count>
<received-prefix-count>6</received-prefix-count>
<accepted-prefix-count>6</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
<advertised-prefix-count>2</advertised-prefix-count>
</bgp-rib>
<bgp-rib junos:style="detail">
<name>TIP-ISP.inet.0</name>
<rib-bit>20001</rib-bit>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
<vpn-rib-state>VPN restart is complete</vpn-rib-state>
<send-state>not advertising</send-state>
<active-prefix-count>12</active-prefix-count>
<received-prefix-count>14</received-prefix-count>
<accepted-prefix-count>14</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
</bgp-rib>
<bgp-rib junos:style="detail">
<name>ISP.inet.0</name>
<rib-bit>30001</rib-bit>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
<vpn-rib-state>VPN restart is complete</vpn-rib-state>
<send-state>not advertising</send-state>
<active-prefix-count>20</active-prefix-count>
<received-prefix-count>24</received-prefix-count>
<accepted-prefix-count>24</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
</bgp-rib>
<bgp-rib junos:style="detail">
<name>TIP-ISP.inet6.0</name>
<rib-bit>40001</rib-bit>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
<vpn-rib-state>VPN restart is complete</vpn-rib-state>
<send-state>not advertising</send-state>
<active-prefix-count>9</active-prefix-count>
<received-prefix-count>9</received-prefix-count>
<accepted-prefix-count>8</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
</bgp-rib>
<bgp-rib junos:style="detail">
<name>L2-CUST.l2vpn.0</name>
<rib-bit>50002</rib-bit>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
<vpn-rib-state>VPN restart is complete</vpn-rib-state>
<send-state>not advertising</send-state>
<active-prefix-count>6</active-prefix-count>
<received-prefix-count>6</received-prefix-count>
<accepted-prefix-count>6</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
</bgp-rib>
)";

// A peer's counts are summed over its bgp-rib elements that contain an advertised-prefix-count.
// For the provider edge case that means the three VPN tables: received 46 + 9 + 6 = 61, accepted
// 46 + 8 + 6 = 60, sent 21 + 6 + 2 = 29. Adding the four VRF tables would count 14 + 24 + 9 + 6 =
// 53 received prefixes a second time.
TEST(Bgp, PrefixSums) {
  // The presence of the advertised count decides, not its value: an empty element, as in the
  // saturating case, still lets the table take part and adds 0. Text that is not a number also
  // adds 0, and padding is trimmed, so the two ribs give 10 + 5 = 15 received, 8 + 0 = 8 accepted
  // and 3 + 1 = 4 sent.
  struct Case {
    std::string what, ribs;
    // These need 64 bits: the saturating case adds the largest signed 64-bit value to itself and
    // expects the sum to stop there instead of wrapping to a negative number.
    std::int64_t received, accepted, sent;
  } cases[] = {
      {"no rib", "", 0, 0, 0},
      {"two ribs",
       "<bgp-rib><name>inet.0</name><received-prefix-count>10</received-prefix-count><accepted-prefix-count>8</accepted-prefix-count>"
       "<advertised-prefix-count>3</advertised-prefix-count></bgp-rib><bgp-rib><received-prefix-count>\n5\n</received-prefix-count>"
       "<accepted-prefix-count>x</accepted-prefix-count><advertised-prefix-count>1</advertised-prefix-count></bgp-rib>",
       15, 8, 4},
      {"sum saturates",
       "<bgp-rib><received-prefix-count>9223372036854775807</received-prefix-count><advertised-prefix-count/></bgp-rib>"
       "<bgp-rib><received-prefix-count>9223372036854775807</received-prefix-count><advertised-prefix-count/></bgp-rib>",
       9223372036854775807, 0, 0},
      {"a table without an advertised count holds copies and adds nothing",
       "<bgp-rib><name>inet.0</name><received-prefix-count>10</received-prefix-count><accepted-prefix-count>8</accepted-prefix-count>"
       "<advertised-prefix-count>3</advertised-prefix-count></bgp-rib><bgp-rib><name>CUST.inet.0</name>"
       "<received-prefix-count>10</received-prefix-count><accepted-prefix-count>8</accepted-prefix-count></bgp-rib>",
       10, 8, 3},
      {"a provider edge's master peer: the VPN tables, not the VRFs' copies", kPeMasterRibs, 61, 60,
       29},
      {"a VRF peer's own VRF table",
       "<bgp-rib junos:style=\"detail\"><name>TIP-ISP.inet.0</name><rib-bit>20001</rib-bit><send-state>in sync</send-state>"
       "<active-prefix-count>7</active-prefix-count><received-prefix-count>8</received-prefix-count>"
       "<accepted-prefix-count>8</accepted-prefix-count><suppressed-prefix-count>0</suppressed-prefix-count>"
       "<advertised-prefix-count>52</advertised-prefix-count></bgp-rib>",
       8, 8, 52},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply(
        "<get-bgp-neighbor-information/>",
        "<bgp-information><bgp-peer><peer-address>192.0.2.2+179</peer-address><peer-as>65001</peer-as><local-as> 65000 </local-as>"
        "<peer-state>Established</peer-state><peer-type>External</peer-type><peer-group>ebgp</peer-group>" +
            c.ribs + "</bgp-peer></bgp-information>");
    auto r = bgpNeighbors(ctx);
    ASSERT_TRUE(r) << c.what;
    // No size check comes first here, so the element is read through the bounds-checked at() and
    // not through operator[].
    auto p = AsInstance(r->at(0));
    EXPECT_EQ(p->I("receivedPrefixes"), c.received) << c.what;
    EXPECT_EQ(p->I("acceptedPrefixes"), c.accepted) << c.what;
    EXPECT_EQ(p->I("sentPrefixes"), c.sent) << c.what;
    // From here on the values come from the fixed part of the reply and are the same in all cases,
    // whatever the ribs are. The local AS is padded with spaces in the reply, so 65000 also shows
    // that numbers are trimmed.
    EXPECT_EQ(p->I("peerAs"), 65001);
    EXPECT_EQ(p->I("localAs"), 65000);
    EXPECT_EQ(p->S("state"), "Established");
    EXPECT_EQ(p->S("peerType"), "External");
    EXPECT_EQ(p->S("peerGroup"), "ebgp");
  }
}

// The neighbour reply holds no elapsed time; the summary does, per session.
constexpr const char* kNeighbors =
    R"(<bgp-information xmlns="http://xml.juniper.net/junos/21.4R3/junos-routing">
<bgp-peer junos:style="detail">
<peer-address>198.51.100.1+179</peer-address>
<peer-as>64500</peer-as>
<local-address>198.51.100.2+58213</local-address>
<local-as>64512</local-as>
<peer-group>isp-a</peer-group>
<peer-cfg-rti>master</peer-cfg-rti>
<peer-fwd-rti>master</peer-fwd-rti>
<peer-type>External</peer-type>
<peer-state>Established</peer-state>
<flap-count>0</flap-count>
</bgp-peer>
<bgp-peer junos:style="detail">
<peer-address>192.0.2.1+179</peer-address>
<peer-as>65010</peer-as>
<peer-cfg-rti>MAGIC</peer-cfg-rti>
<peer-fwd-rti>MAGIC</peer-fwd-rti>
<peer-state>Established</peer-state>
</bgp-peer>
<bgp-peer junos:style="detail">
<peer-address>192.0.2.1+179</peer-address>
<peer-as>65020</peer-as>
<peer-cfg-rti>master</peer-cfg-rti>
<peer-state>Active</peer-state>
</bgp-peer>
<bgp-peer junos:style="detail">
<peer-address>2001:db8::1</peer-address>
<peer-as>64500</peer-as>
<peer-state>Active</peer-state>
</bgp-peer>
<bgp-peer junos:style="detail">
<peer-address>203.0.113.9+179</peer-address>
<peer-as>64999</peer-as>
<peer-cfg-rti>master</peer-cfg-rti>
<peer-state>Connect</peer-state>
</bgp-peer>
</bgp-information>
)";

constexpr const char* kSummary =
    R"(<bgp-information xmlns="http://xml.juniper.net/junos/21.4R3/junos-routing">
<bgp-thread-mode>BGP I/O</bgp-thread-mode>
<thread-state></thread-state>
<group-count>3</group-count>
<peer-count>5</peer-count>
<down-peer-count>3</down-peer-count>
<bgp-rib junos:style="brief">
<name>inet.0</name>
<total-prefix-count>912345</total-prefix-count>
<received-prefix-count>912345</received-prefix-count>
<accepted-prefix-count>912340</accepted-prefix-count>
<active-prefix-count>900000</active-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
<history-prefix-count>0</history-prefix-count>
<damped-prefix-count>0</damped-prefix-count>
<pending-prefix-count>0</pending-prefix-count>
<bgp-rib-state>BGP restart is complete</bgp-rib-state>
</bgp-rib>
<bgp-peer junos:style="terse" heading="Peer                     AS      InPkt     OutPkt    OutQ   Flaps Last Up/Dwn State|#Active/Received/Accepted/Damped...">
<peer-address>198.51.100.1</peer-address>
<peer-as>64500</peer-as>
<input-messages>1523448</input-messages>
<output-messages>40321</output-messages>
<route-queue-count>0</route-queue-count>
<flap-count>0</flap-count>
<elapsed-time junos:seconds="1209600">
2w0d 0:00:00
</elapsed-time>
<peer-state junos:format="Establ">Established</peer-state>
<bgp-rib junos:style="terse">
<name>inet.0</name>
<active-prefix-count>900000</active-prefix-count>
<received-prefix-count>912345</received-prefix-count>
<accepted-prefix-count>912340</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
</bgp-rib>
</bgp-peer>
<bgp-peer junos:style="terse">
<peer-address>192.0.2.1</peer-address>
<peer-as>65020</peer-as>
<input-messages>0</input-messages>
<output-messages>0</output-messages>
<route-queue-count>0</route-queue-count>
<flap-count>3</flap-count>
<elapsed-time junos:seconds="1800">30:00</elapsed-time>
<peer-state>Active</peer-state>
<peer-rti>master</peer-rti>
</bgp-peer>
<bgp-peer junos:style="terse">
<peer-address>192.0.2.1+179</peer-address>
<peer-as>65010</peer-as>
<input-messages>20160</input-messages>
<output-messages>20170</output-messages>
<route-queue-count>0</route-queue-count>
<flap-count>0</flap-count>
<elapsed-time junos:seconds="604800">1w0d 0:00:00</elapsed-time>
<peer-state junos:format="Establ">Established</peer-state>
<peer-rti>MAGIC</peer-rti>
<bgp-rib junos:style="terse">
<name>MAGIC.inet.0</name>
<active-prefix-count>214</active-prefix-count>
<received-prefix-count>216</received-prefix-count>
<accepted-prefix-count>216</accepted-prefix-count>
<suppressed-prefix-count>0</suppressed-prefix-count>
</bgp-rib>
</bgp-peer>
<bgp-peer junos:style="terse">
<peer-address>2001:db8::1</peer-address>
<peer-as>64500</peer-as>
<flap-count>1</flap-count>
<elapsed-time junos:seconds="300">5:00</elapsed-time>
<peer-state>Active</peer-state>
</bgp-peer>
</bgp-information>
)";

TEST(Bgp, ElapsedFromTheSummarysSession) {
  DeviceContext ctx;
  ctx.RPCReply("<get-bgp-neighbor-information/>", kNeighbors);
  ctx.RPCReply("<get-bgp-summary-information/>", kSummary);
  auto r = bgpNeighbors(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // Keyed by id, so the comparison does not depend on the order of the peers. A peer without a
  // time still gets an entry with an empty string, which shows that it was listed.
  std::map<std::string, std::string> elapsed;
  for (const auto& p : Instances(*r)) elapsed[p->id] = p->S("elapsed");
  EXPECT_EQ(elapsed, (std::map<std::string, std::string>{
                         // without the port, trimmed
                         {"junos.bgpNeighbor/198.51.100.1", "2w0d 0:00:00"},
                         // the VRF's session, whose address the summary gives with a port
                         {"junos.bgpNeighbor/MAGIC/192.0.2.1", "1w0d 0:00:00"},
                         // the main instance's session to the same address
                         {"junos.bgpNeighbor/192.0.2.1", "30:00"},
                         // no instance on either side is the main one
                         {"junos.bgpNeighbor/2001:db8::1", "5:00"},
                         // not in the summary
                         {"junos.bgpNeighbor/203.0.113.9", ""},
                     }));
  // The order is part of the check: neighbours first, then the summary. One summary request serves
  // all five peers; asking once per peer would make this list longer.
  EXPECT_EQ(ctx.sent, (std::vector<std::string>{"<get-bgp-neighbor-information/>",
                                                "<get-bgp-summary-information/>"}));
}

// The summary only adds the times: however it fails, the peers are listed without them.
TEST(Bgp, ASummaryThatFailsLeavesElapsedEmpty) {
  struct Case {
    std::string what;
    // Prepares the context for one kind of failure. A function is used because the cases differ in
    // which context method they call, and the refused case calls none, which leaves the summary
    // request without a reply.
    std::function<void(DeviceContext&)> summary;
  } cases[] = {
      {"refused", [](DeviceContext&) {}},  // not listed: "syntax error"
      {"broken",
       [](DeviceContext& c) {
         // Here the request itself fails with a message, so there is no reply text to look at.
         c.FailRequest("<get-bgp-summary-information/>", "session closed by the device");
       }},
      {"not XML",
       [](DeviceContext& c) {
         // Unlike RPCReply, this call passes the whole reply with its rpc-reply element. The
         // elements are never closed, so the text cannot be parsed as XML.
         c.RawReply("<get-bgp-summary-information/>", "<rpc-reply><bgp-information><bgp-peer>");
       }},
      {"text",
       [](DeviceContext& c) {
         // This reply is well-formed but has no bgp-information, so it offers no session to match.
         // The error text inside it must not turn into an error of the collector.
         c.RPCReply("<get-bgp-summary-information/>", "<output>error: BGP is not running</output>");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    ctx.RPCReply("<get-bgp-neighbor-information/>", kNeighbors);
    c.summary(ctx);
    auto r = bgpNeighbors(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    // All five peers of kNeighbors must survive the failed summary. Without this check the loop
    // below would also pass on an empty list.
    ASSERT_EQ(r->size(), 5u);
    for (const auto& p : Instances(*r)) EXPECT_EQ(p->S("elapsed"), "") << p->id;
  }
}

// Each node of a cluster answers both requests; a node's session takes that node's time.
TEST(Bgp, ElapsedOfANodesSessionFromThatNode) {
  // Wraps one reply per node in the envelope a cluster uses. The re-name beside each reply is what
  // ties it to node0 or node1.
  auto nodes = [](const std::string& zero, const std::string& one) {
    return "<multi-routing-engine-results><multi-routing-engine-item><re-name>node0</re-name>" +
           zero +
           "</multi-routing-engine-item><multi-routing-engine-item><re-name>node1</re-name>" + one +
           "</multi-routing-engine-item></multi-routing-engine-results>";
  };
  // Builds a reply with one peer whose address is the same on both nodes, so nothing but the node
  // name can tell the sessions apart. The argument goes inside the peer: empty for the neighbour
  // reply, an elapsed time for the summary.
  auto peer = [](const std::string& more) {
    return "<bgp-information><bgp-peer><peer-address>10.0.0.1+179</peer-address>" + more +
           "</bgp-peer></bgp-information>";
  };
  DeviceContext ctx;
  ctx.RPCReply("<get-bgp-neighbor-information/>", nodes(peer(""), peer("")));
  ctx.RPCReply("<get-bgp-summary-information/>", nodes(peer("<elapsed-time>1:00</elapsed-time>"),
                                                       peer("<elapsed-time>2:00</elapsed-time>")));
  auto r = bgpNeighbors(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  // On a cluster the node name stands in the id before the address, which keeps the two equal
  // addresses from clashing.
  EXPECT_EQ(AsInstance((*r)[0])->id, "junos.bgpNeighbor/node0/10.0.0.1");
  EXPECT_EQ(AsInstance((*r)[0])->S("elapsed"), "1:00");
  // A match by address and instance alone would find two candidates for each peer and could give
  // both the same time. Taking the node into account gives node0 its 1:00 and node1 its 2:00.
  EXPECT_EQ(AsInstance((*r)[1])->S("elapsed"), "2:00");
}

// With no peer there is nothing to add a time to, so the second request is skipped. The reply
// still has its usual root, and the result is an empty list rather than an error.
TEST(Bgp, NoPeerAsksNoSummary) {
  DeviceContext ctx;
  ctx.RPCReply("<get-bgp-neighbor-information/>",
               "<bgp-information><bgp-thread-mode>BGP I/O</bgp-thread-mode></bgp-information>");
  auto r = bgpNeighbors(ctx);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(ctx.sent, (std::vector<std::string>{"<get-bgp-neighbor-information/>"}));
}

// The id is made of interface and address. Both neighbours share these, and since their other
// values differ the second gets the "#2" suffix. The request text includes the detail element, and
// the reply is registered under exactly that text.
TEST(Ospf, NeighborsAndIds) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-ospf-neighbor-information><detail/></get-ospf-neighbor-information>",
      "<ospf-neighbor-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-routing\">"
      "<ospf-neighbor><neighbor-address>10.1.1.2</neighbor-address><interface-name>ge-0/0/1.0</interface-name>"
      "<ospf-neighbor-state>Full</ospf-neighbor-state><neighbor-id>2.2.2.2</neighbor-id><neighbor-priority>128</neighbor-priority>"
      "<activity-timer>36</activity-timer><ospf-area>0.0.0.0</ospf-area><options>0x52</options>"
      "<dr-address>10.1.1.1</dr-address><bdr-address>10.1.1.2</bdr-address>"
      "<neighbor-up-time junos:seconds=\"1209791\">2w0d 00:03:11</neighbor-up-time>"
      "<neighbor-adjacency-time junos:seconds=\"1210991\">\n 2w0d 00:23:11 \n</neighbor-adjacency-time>"
      "<ospf-neighbor-topology><ospf-topology-name>default</ospf-topology-name><ospf-topology-id>0</ospf-topology-id>"
      "<ospf-neighbor-topology-state>Bidirectional</ospf-neighbor-topology-state></ospf-neighbor-topology></ospf-neighbor>"
      "<ospf-neighbor><neighbor-address>10.1.1.2</neighbor-address><interface-name>ge-0/0/1.0</interface-name><neighbor-id>9.9.9.9</neighbor-id></ospf-neighbor>"
      "</ospf-neighbor-information>");
  auto r = ospfNeighbors(ctx);
  ASSERT_TRUE(r);
  // A second neighbour on one interface and address, with other values, is kept apart.
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.ospfNeighbor/ge-0/0/1.0/10.1.1.2",
                                               "junos.ospfNeighbor/ge-0/0/1.0/10.1.1.2#2"}));
  // The field named "id" holds the neighbor-id from the reply and is separate from the instance's
  // own id checked above.
  EXPECT_EQ(AsInstance((*r)[1])->S("id"), "9.9.9.9");
  auto n = AsInstance((*r)[0]);
  EXPECT_EQ(n->S("id"), "2.2.2.2");
  EXPECT_EQ(n->I("priority"), 128);
  // The reply has two durations that differ by 20 minutes. The expected one is
  // neighbor-adjacency-time (00:23:11), trimmed, and not neighbor-up-time (00:03:11), despite the
  // field's name.
  EXPECT_EQ(n->S("uptime"), "2w0d 00:23:11");
  EXPECT_EQ(n->S("area"), "0.0.0.0");
  EXPECT_EQ(n->S("state"), "Full");
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
