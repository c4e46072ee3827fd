// The provider binary against the simulator's real-device scenarios (a two-node chassis cluster,
// a standalone SRX on Junos 24.4, one configured through groups, an ELS switch with deactivated
// statements, an MX virtual chassis, an MX104 provider edge, an SRX650 cluster, a routing matrix,
// a backup routing engine, a vSRX 18.4 configuration with exceptions), read over gRPC through the
// plug-in host side.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/e2e/testing/answers.h"
#include "junos/e2e/testing/provider.h"
#include "junos/testing/devsim_fixture.h"
#include "tools/host/provider_host.h"
#include "types/convert.h"

namespace kyt::host {
namespace {

using kyt::testing::Devsim;

class Scenario : public ::testing::Test {
 protected:
  // An empty scenario is the sample data; `args` go to the simulator.
  void Start(const std::string& scenario, std::vector<std::string> args = {}) {
    kyt::testing::DevsimOptions o;
    // KYT_DEVSIM_SCENARIOS is a string supplied by the build, so "cluster" becomes that folder
    // followed by "/cluster". With an empty name data_dir keeps its default.
    if (!scenario.empty()) o.data_dir = std::string(KYT_DEVSIM_SCENARIOS) + "/" + scenario;
    o.args = std::move(args);
    auto sim = Devsim::Start(std::move(o));
    ASSERT_TRUE(sim) << sim.error().Message();
    // The move assignment drops a simulator left from an earlier Start in the same test, and the
    // one below does the same with the provider host. Tests that loop over scenarios therefore
    // close the host before they start the next one.
    sim_ = std::move(*sim);
    auto host = testing::LaunchProvider();
    ASSERT_TRUE(host) << host.error().Message();
    host_ = std::move(*host);
    // An ASSERT inside a helper returns from that helper alone. This wrapper ends the caller too,
    // and the tests wrap Start and Connect the same way, so none of them goes on with a null host
    // or without a connection.
    ASSERT_NO_FATAL_FAILURE(Connect());
  }

  void Connect() {
    // The port and the known hosts file both come from the running simulator, so this has to
    // follow its start. It reads only members, which lets a test connect a second time to the same
    // pair of processes.
    auto res = host_->Connect(
        {{"hostname", "127.0.0.1"},
         {"username", Devsim::kUser},
         {"password", Devsim::kPassword},
         {"port", sim_->port_text()}},
        {{"known-hosts-file", sim_->known_hosts_file()}, {"global-known-hosts-file", ""}});
    ASSERT_TRUE(res) << res.error().Message();
    conn_ = (*res)->Id;
    // The response is held by a local, so the asset is cloned to be available after this method
    // returns. It is null when the provider sent none; a test that reads it checks that first.
    asset_ = (*res)->Asset ? (*res)->Asset->CloneVT() : nullptr;
    // The root has to exist in the provider before its fields are read by the id "junos". The
    // check covers both a failed call and an answer without data.
    auto root = host_->Get(conn_, "junos");
    ASSERT_TRUE(root && (*root)->Data);
  }

  types::RawDataPtr value(const std::string& resource, const std::string& id,
                          const std::string& field) {
    return testing::FieldValue(*host_, conn_, resource, id, field);
  }
  // If<> gives null for a value of another type, so a missing value, a null one and one that is
  // not text all end in "<no text>". No expectation in these tests uses that text, so a lost field
  // cannot pass as a matching one.
  std::string text(const std::string& resource, const std::string& id, const std::string& field) {
    auto v = value(resource, id, field);
    const std::string* s = v ? v->Value.If<std::string>() : nullptr;
    return s ? *s : "<no text>";
  }
  // The fallback of -1 keeps an absent number apart from a real 0. The BGP tests rely on this:
  // they expect 0 received prefixes for some sessions, and a field that was not answered gives -1
  // and fails.
  std::int64_t number(const std::string& resource, const std::string& id,
                      const std::string& field) {
    auto v = value(resource, id, field);
    const std::int64_t* n = v ? v->Value.If<std::int64_t>() : nullptr;
    return n ? *n : -1;
  }
  // A missing value, another type and a null list all give an empty vector. The tests compare the
  // result with lists that have at least one element, so an absent list fails there. The elements
  // themselves are expected to be texts.
  std::vector<std::string> texts(const std::string& resource, const std::string& id,
                                 const std::string& field) {
    std::vector<std::string> out;
    auto v = value(resource, id, field);
    const types::ListPtr* l = v ? v->Value.If<types::ListPtr>() : nullptr;
    if (!l || !*l) return out;
    for (const auto& el : **l) out.push_back(el.As<std::string>());
    return out;
  }
  // The ids of a list field of `junos`.
  std::vector<std::string> ids(const std::string& field) {
    // The ids keep the order of the list and the tests compare whole vectors, so a changed order
    // fails just as a missing or an extra resource does.
    return testing::ResourceIds(value("junos", "junos", field));
  }

  // Members are destroyed in reverse order of declaration: the host goes before the simulator its
  // provider is connected to. Keep this order when adding members.
  std::unique_ptr<Devsim> sim_;
  std::unique_ptr<ProviderHost> host_;
  // Each Connect overwrites this, and value reads through whatever id stands here, so after a
  // reconnect the same helpers address the new connection.
  uint32_t conn_ = 0;
  std::unique_ptr<pb::Asset> asset_;
};

TEST_F(Scenario, ChassisCluster) {
  ASSERT_NO_FATAL_FAILURE(Start("cluster"));
  // The system information of both nodes: the last node's texts.
  ASSERT_TRUE(asset_ && asset_->Platform);
  EXPECT_EQ(asset_->Name, "vsrx-cl-node1");
  EXPECT_EQ(asset_->Platform->Version, "24.4R1.9");

  // Each node's engine by the node's name; the slot is the place in the reply, as the nodes
  // give none.
  EXPECT_EQ(ids("routingEngines"), (std::vector<std::string>{"junos.routingEngine/node0/0",
                                                             "junos.routingEngine/node1/1"}));
  // The two nodes report different percentages, 41 and 37, so an id that led to the other node's
  // engine would be noticed.
  EXPECT_EQ(number("junos.routingEngine", "junos.routingEngine/node1/1", "memoryUsed"), 41);
  EXPECT_EQ(number("junos.routingEngine", "junos.routingEngine/node0/0", "memoryUsed"), 37);
  // Every entry of a node's answer is known by the node.
  EXPECT_EQ(ids("alarms"),
            (std::vector<std::string>{
                "junos.alarm/node0/2025-05-23 11:36:40 UTC/Minor/Configuration/Rescue "
                "configuration is not set",
                "junos.alarm/node1/2025-05-23 11:38:20 UTC/Major/Chassis/FPC 0 Major Errors",
                "junos.alarm/node1/2025-05-23 11:36:40 UTC/Minor/Configuration/Autorecovery "
                "information needs to be saved"}));
  EXPECT_EQ(ids("chassisEnvironment"),
            (std::vector<std::string>{"junos.chassisEnvironmentItem/node0/Temp/Routing Engine 0",
                                      "junos.chassisEnvironmentItem/node1/Temp/Routing Engine 1"}));
  // The reads below address the chassis by its id alone, so the field of the root that yields it
  // is read first.
  auto chassis = value("junos", "junos", "chassis");
  ASSERT_TRUE(chassis);
  EXPECT_EQ(text("junos.chassis", "junos.chassis/57B6C7D8E9F0", "description"), "VSRX");
  // Both nodes hold modules of the same names: ten items, five a node.
  auto modules =
      testing::ResourceIds(value("junos.chassis", "junos.chassis/57B6C7D8E9F0", "items"));
  ASSERT_EQ(modules.size(), 10u);
  // With five modules a node, index 4 is the last one of node0 and index 4 + 5 = 9 the last one of
  // node1. Both are "FPC 0/PIC 0", told apart by the node in the id.
  EXPECT_EQ(modules[4], "junos.chassisItem/node0/FPC 0/PIC 0");
  EXPECT_EQ(modules[9], "junos.chassisItem/node1/FPC 0/PIC 0");

  EXPECT_EQ(ids("redundancyGroups"),
            (std::vector<std::string>{"junos.redundancyGroup/0", "junos.redundancyGroup/1"}));
  const std::string rg0 = "junos.redundancyGroup/0", rg1 = "junos.redundancyGroup/1";
  EXPECT_EQ(number("junos.redundancyGroup", rg0, "node0Priority"), 200);
  EXPECT_EQ(number("junos.redundancyGroup", rg0, "node1Priority"), 100);
  EXPECT_EQ(text("junos.redundancyGroup", rg0, "status"), "primary");
  EXPECT_EQ(text("junos.redundancyGroup", rg1, "node1Status"), "primary");
  EXPECT_EQ(number("junos.redundancyGroup", rg1, "failoverCount"), 3);
  // A bool has no helper with a fallback of its own, so the value is checked for null before it is
  // dereferenced.
  auto preempt = value("junos.redundancyGroup", rg1, "preempt");
  ASSERT_TRUE(preempt);
  EXPECT_TRUE(preempt->Value.As<bool>());

  // Both associations belong to 131073 on node0. The id ends in two places for the hexadecimal
  // value, and the one not used stays empty but keeps its slash: "/0x8a1b2c3d/" against
  // "//0x4e5f6a7b". That keeps the two directions of one tunnel apart.
  EXPECT_EQ(ids("ipsecSecurityAssociations"),
            (std::vector<std::string>{"junos.ipsec/node0/131073/0x8a1b2c3d/",
                                      "junos.ipsec/node0/131073//0x4e5f6a7b"}));
  EXPECT_EQ(ids("licenses"),
            (std::vector<std::string>{"junos.license/node0/idp-sig",
                                      "junos.license/node1/remote-access-ipsec-vpn-client"}));
  EXPECT_EQ(text("junos.license", "junos.license/node0/idp-sig", "expiryDate"), "2027-05-22");
}

TEST_F(Scenario, Junos244Standalone) {
  ASSERT_NO_FATAL_FAILURE(Start("srx-24.4"));
  EXPECT_TRUE(ids("redundancyGroups").empty());  // "not enabled" is no failure

  EXPECT_EQ(
      ids("ipsecSecurityAssociations"),
      (std::vector<std::string>{"junos.ipsec/131073/0x8a1b2c3d/", "junos.ipsec/131073//0x4e5f6a7b",
                                "junos.ipsec/131074/0x11223344/"}));
  const std::string sa = "junos.ipsec/131074/0x11223344/";
  // 747 here and 3363 below come from associations of the same reply, so each id has to lead to
  // its own entry's lifetime.
  EXPECT_EQ(number("junos.ipsec", sa, "lifetimeRemaining"), 747);
  EXPECT_EQ(text("junos.ipsec", sa, "authAlgorithm"), "hmac-sha256-128");
  EXPECT_EQ(text("junos.ipsec", sa, "encAlgorithm"), "aes-cbc-256");
  EXPECT_EQ(text("junos.ipsec", sa, "status"), "up");
  EXPECT_EQ(text("junos.ipsec", sa, "monitoringState"), "U");
  EXPECT_EQ(number("junos.ipsec", "junos.ipsec/131073/0x8a1b2c3d/", "lifetimeRemaining"), 3363);

  EXPECT_EQ(ids("natRules"),
            (std::vector<std::string>{"junos.natRule/source/trust-to-untrust/snat-users",
                                      "junos.natRule/destination/from-untrust/https-in",
                                      "junos.natRule/static/static-in/ssh-bastion",
                                      "junos.natRule/static/static-in/mail"}));
  // One row for each NAT rule: its id, then the five fields in the order in which the loop below
  // compares them. The rows cover the three kinds of rule, source, destination and static, and
  // targets given as a pool, as a prefix and as a prefix's name.
  struct Rule {
    std::string id, src, dst, port, type, target;
  } rules[] = {
      {"junos.natRule/source/trust-to-untrust/snat-users", "10.10.0.0/16", "0.0.0.0/0", "", "pool",
       "src-pool"},
      {"junos.natRule/destination/from-untrust/https-in", "", "203.0.113.10/32", "443", "pool",
       "web-servers"},
      {"junos.natRule/static/static-in/ssh-bastion", "", "203.0.113.20/32", "22", "prefix",
       "10.20.0.20/32"},
      {"junos.natRule/static/static-in/mail", "", "mail-public", "", "prefix-name", "mail-private"},
  };
  for (const auto& r : rules) {
    // The trace adds the rule's id to a failure, as the comparisons below are the same lines for
    // every row.
    SCOPED_TRACE(r.id);
    EXPECT_EQ(text("junos.natRule", r.id, "matchSourceAddress"), r.src);
    EXPECT_EQ(text("junos.natRule", r.id, "matchDestinationAddress"), r.dst);
    EXPECT_EQ(text("junos.natRule", r.id, "matchDestinationPort"), r.port);
    EXPECT_EQ(text("junos.natRule", r.id, "translationType"), r.type);
    EXPECT_EQ(text("junos.natRule", r.id, "translationTarget"), r.target);
  }

  // The id is built from the source zones, the destination zone and the policy's name. Several
  // source zones are joined by a comma within one part, so "guest,iot/mgmt/guest-to-mgmt" is one
  // policy and not one for each zone.
  EXPECT_EQ(ids("securityPolicies"),
            (std::vector<std::string>{"junos.securityPolicy/trust/untrust/allow-web",
                                      "junos.securityPolicy/guest,iot/mgmt/guest-to-mgmt",
                                      "junos.securityPolicy/any/any/baseline-permit"}));
  const std::string baseline = "junos.securityPolicy/any/any/baseline-permit";
  EXPECT_EQ(text("junos.securityPolicy", baseline, "fromZone"), "any");
  EXPECT_EQ(text("junos.securityPolicy", baseline, "action"), "permit");
  EXPECT_EQ(texts("junos.securityPolicy", baseline, "applications"),
            std::vector<std::string>{"any"});
  EXPECT_EQ(
      text("junos.securityPolicy", "junos.securityPolicy/guest,iot/mgmt/guest-to-mgmt", "toZone"),
      "mgmt");

  EXPECT_EQ(ids("ntpPeers"),
            (std::vector<std::string>{"junos.ntpPeer/ntp1.corp.examp", "junos.ntpPeer/192.0.2.123",
                                      "junos.ntpPeer/2001:db8:10::123", "junos.ntpPeer/10.0.0.3"}));
  // The star is NTP's mark for the peer the clock is synchronised to.
  EXPECT_EQ(text("junos.ntpPeer", "junos.ntpPeer/ntp1.corp.examp", "status"), "*");
  EXPECT_EQ(text("junos.ntpPeer", "junos.ntpPeer/10.0.0.3", "status"), "");
  // NTP's reach is a register of eight bits, customarily printed in octal. Octal 376 is 3 * 64 + 7
  // * 8 + 6 = 254, so the field holds the register's value and not its octal digits.
  EXPECT_EQ(number("junos.ntpPeer", "junos.ntpPeer/2001:db8:10::123", "reach"), 254);
  EXPECT_EQ(number("junos.ntpPeer", "junos.ntpPeer/2001:db8:10::123", "stratum"), 3);
  EXPECT_EQ(text("junos.ntpPeer", "junos.ntpPeer/192.0.2.123", "refid"), "10.20.0.1");

  EXPECT_EQ(ids("licenses").size(), 2u);
  EXPECT_EQ(text("junos.license", "junos.license/idp-sig", "expiryDate"), "2027-05-22");
  EXPECT_EQ(text("junos.license", "junos.license/remote-access-ipsec-vpn-client", "expiryDate"),
            "permanent");
  // The SSH settings exist once for a device, so the resource's id is just its type name. The
  // root's field is read first, as with the chassis; the DNS settings in other tests follow the
  // same pattern.
  ASSERT_TRUE(value("junos", "junos", "sshConfig"));
  EXPECT_EQ(texts("junos.sshConfig", "junos.sshConfig", "hostKeyAlgorithms"),
            (std::vector<std::string>{"no-ssh-dss", "ssh-ecdsa", "ssh-ed25519"}));
  // The id is the host, the facility and the severity, so one host that receives two selections
  // gives two resources.
  EXPECT_EQ(ids("syslogHosts"), (std::vector<std::string>{"junos.syslogHost/192.0.2.10/any/notice",
                                                          "junos.syslogHost/192.0.2.10/pfe/none"}));
}

// Fleet-wide settings set through configuration groups are read where they apply; the device's
// own statements win over a group's.
TEST_F(Scenario, ConfigurationGroupsApply) {
  ASSERT_NO_FATAL_FAILURE(Start("groups"));
  EXPECT_EQ(ids("syslogHosts"),
            (std::vector<std::string>{"junos.syslogHost/10.20.0.50/any/notice",
                                      "junos.syslogHost/10.20.0.51/authorization/info",
                                      "junos.syslogHost/10.20.0.52/interactive-commands/any"}));
  // The source address is read from the third host's own resource, so it has to have reached that
  // entry and not merely the list.
  EXPECT_EQ(text("junos.syslogHost", "junos.syslogHost/10.20.0.52/interactive-commands/any",
                 "sourceAddress"),
            "10.30.7.1");
  EXPECT_EQ(ids("users"), (std::vector<std::string>{"junos.user/admin", "junos.user/audit"}));
  EXPECT_EQ(text("junos.user", "junos.user/admin", "class"), "super-user");
  EXPECT_EQ(number("junos.user", "junos.user/admin", "uid"), 2000);
  EXPECT_EQ(text("junos.user", "junos.user/audit", "fullName"), "Fleet Auditor");
  EXPECT_EQ(ids("snmpCommunities"), std::vector<std::string>{"junos.snmpCommunity/fleet-ro"});
  EXPECT_EQ(texts("junos.snmpCommunity", "junos.snmpCommunity/fleet-ro", "clients"),
            std::vector<std::string>{"10.20.0.0/24"});
  EXPECT_EQ(ids("lags"), std::vector<std::string>{"junos.lag/ae0"});
  EXPECT_EQ(texts("junos.lag", "junos.lag/ae0", "members"),
            (std::vector<std::string>{"ge-0/0/2", "ge-0/0/3"}));
  ASSERT_TRUE(value("junos", "junos", "dns"));
  EXPECT_EQ(texts("junos.dns", "junos.dns", "nameServers"), std::vector<std::string>{"10.20.0.53"});
}

// Four engines of two members, each member with slots 0 and 1; a VRF's session beside the main
// instance's with the same peer address; two paths to one destination through one next hop.
TEST_F(Scenario, MxVirtualChassisAtAProviderEdge) {
  ASSERT_NO_FATAL_FAILURE(Start("mx-vc"));
  EXPECT_EQ(
      ids("routingEngines"),
      (std::vector<std::string>{"junos.routingEngine/member0/0", "junos.routingEngine/member0/1",
                                "junos.routingEngine/member1/0", "junos.routingEngine/member1/1"}));
  // All four percentages differ, so engines mixed up between members or between slots fail by
  // name.
  const std::pair<std::string, std::int64_t> used[] = {
      {"member0/0", 9}, {"member0/1", 7}, {"member1/0", 8}, {"member1/1", 6}};
  for (const auto& [engine, percent] : used) {
    EXPECT_EQ(number("junos.routingEngine", "junos.routingEngine/" + engine, "memoryUsed"), percent)
        << engine;
  }
  // This engine is the fourth in the reply, yet its slot is 1: where the device gives a slot, that
  // is used, and not the place in the reply as for the cluster's nodes.
  EXPECT_EQ(number("junos.routingEngine", "junos.routingEngine/member1/1", "slot"), 1);

  EXPECT_EQ(
      ids("bgpNeighbors"),
      (std::vector<std::string>{"junos.bgpNeighbor/MAGIC/192.0.2.1", "junos.bgpNeighbor/192.0.2.1",
                                "junos.bgpNeighbor/10.255.0.1", "junos.bgpNeighbor/10.255.0.2"}));
  EXPECT_EQ(number("junos.bgpNeighbor", "junos.bgpNeighbor/MAGIC/192.0.2.1", "receivedPrefixes"),
            216);
  EXPECT_EQ(number("junos.bgpNeighbor", "junos.bgpNeighbor/192.0.2.1", "receivedPrefixes"), 0);
  EXPECT_EQ(text("junos.bgpNeighbor", "junos.bgpNeighbor/MAGIC/192.0.2.1", "peerAddress"),
            "192.0.2.1");
  // From the summary, by instance: the VRF's session and the main one's to the same address.
  EXPECT_EQ(text("junos.bgpNeighbor", "junos.bgpNeighbor/MAGIC/192.0.2.1", "elapsed"),
            "1w0d 0:00:00");
  EXPECT_EQ(text("junos.bgpNeighbor", "junos.bgpNeighbor/192.0.2.1", "elapsed"), "30:00");

  // The id holds the table, the destination, the protocol, the next hop, the interface and the
  // preference. Both BGP paths agree in all of these, so the second gets the suffix "#2"; the
  // active flag and the metric below show that each id still reads its own path.
  const std::string path = "junos.route/inet.0/203.0.113.0/24/BGP/10.0.13.2/xe-0/0/0.0/170";
  EXPECT_EQ(ids("routes"),
            (std::vector<std::string>{path, path + "#2",
                                      "junos.route/inet.0/10.255.0.1/32/OSPF/10.0.13.2/"
                                      "xe-0/0/0.0/10"}));
  auto active = value("junos.route", path, "active");
  auto inactive = value("junos.route", path + "#2", "active");
  ASSERT_TRUE(active && inactive);
  EXPECT_TRUE(active->Value.As<bool>());
  EXPECT_FALSE(inactive->Value.As<bool>());
  EXPECT_EQ(number("junos.route", path + "#2", "metric"), 200);
}

TEST_F(Scenario, Mx104ProviderEdge) {
  ASSERT_NO_FATAL_FAILURE(Start("mx104-pe"));
  const std::string n = "junos.bgpNeighbor";
  EXPECT_EQ(
      ids("bgpNeighbors"),
      (std::vector<std::string>{n + "/10.255.1.1", n + "/10.255.1.2", n + "/TIP-ISP/172.16.10.2",
                                n + "/TIP-ISP/2001:db8:10::2", n + "/ISP/172.16.20.2",
                                n + "/VOICE/172.16.10.2", n + "/MGMT/172.16.30.2"}));
  // A route reflector's VPN routes once each (46 + 9 + 6), not again as the VRFs' copies.
  struct Counts {
    // Each row is a peer's part of the id, then its counts and the session's age. For the two
    // reflector sessions 46 + 9 + 6 = 61 routes are received; adding the copies in the VRFs would
    // give more. The age is compared as text, in the device's own form.
    std::string peer;
    std::int64_t received, accepted, sent;
    std::string elapsed;
  } counts[] = {
      {"/10.255.1.1", 61, 60, 29, "13w0d 23:02:24"},
      {"/10.255.1.2", 61, 60, 29, "13w0d 22:51:42"},
      {"/TIP-ISP/172.16.10.2", 8, 8, 52, "5w6d 19:20:10"},
      {"/VOICE/172.16.10.2", 2, 2, 5, "1w2d 02:10:12"},
      {"/MGMT/172.16.30.2", 0, 0, 0, "1:02:00"},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(number(n, n + c.peer, "receivedPrefixes"), c.received);
    EXPECT_EQ(number(n, n + c.peer, "acceptedPrefixes"), c.accepted);
    EXPECT_EQ(number(n, n + c.peer, "sentPrefixes"), c.sent);
    EXPECT_EQ(text(n, n + c.peer, "elapsed"), c.elapsed);
  }
  // The id joins the interface, unit included, and the neighbour's address, so it is known here
  // without reading the list first.
  const std::string ospf = "junos.ospfNeighbor/xe-2/0/1.0/10.1.24.1";
  EXPECT_EQ(ids("ospfNeighbors"),
            (std::vector<std::string>{"junos.ospfNeighbor/xe-2/0/0.0/10.1.14.1", ospf}));
  EXPECT_EQ(text("junos.ospfNeighbor", ospf, "area"), "0.0.0.0");
  EXPECT_EQ(text("junos.ospfNeighbor", ospf, "uptime"), "4w3d 06:09:44");
}

TEST_F(Scenario, Srx650ClusterNodes) {
  ASSERT_NO_FATAL_FAILURE(Start("srx-cluster"));
  const std::string env = "junos.chassisEnvironmentItem/";
  auto items = ids("chassisEnvironment");
  ASSERT_EQ(items.size(), 16u);  // eight a node, of the same names
  // Eight items a node put the same power supply at index 2 and at 2 + 8 = 10. The statuses
  // differ, "OK" and "Failed", so the read by id has to respect the node.
  EXPECT_EQ(items[2], env + "node0/Power/Power Supply 0");
  EXPECT_EQ(items[10], env + "node1/Power/Power Supply 0");
  EXPECT_EQ(text("junos.chassisEnvironmentItem", items[2], "status"), "OK");
  EXPECT_EQ(text("junos.chassisEnvironmentItem", items[10], "status"), "Failed");
  // The same alarm of both nodes is one a node.
  const std::string rescue =
      "/2024-11-12 08:26:40 UTC/Minor/Configuration/Rescue configuration is not set";
  EXPECT_EQ(ids("alarms"),
            (std::vector<std::string>{
                "junos.alarm/node0" + rescue,
                "junos.alarm/node1/2024-12-08 09:26:40 UTC/Major/Chassis/PEM 0 Not OK",
                "junos.alarm/node1" + rescue}));
  ASSERT_TRUE(value("junos", "junos", "chassis"));  // the last node's serial number
  auto modules =
      testing::ResourceIds(value("junos.chassis", "junos.chassis/AJ4812AA0102", "items"));
  // Nine modules a node, so the second node's list starts over with its midplane at index 9.
  ASSERT_EQ(modules.size(), 18u);
  EXPECT_EQ(modules[0], "junos.chassisItem/node0/Midplane");
  EXPECT_EQ(modules[9], "junos.chassisItem/node1/Midplane");
  EXPECT_EQ(ids("routingEngines"), (std::vector<std::string>{"junos.routingEngine/node0/0",
                                                             "junos.routingEngine/node1/1"}));
}

TEST_F(Scenario, RoutingMatrix) {
  ASSERT_NO_FATAL_FAILURE(Start("routing-matrix"));
  std::vector<std::string> want;
  // The ids run through the chassis in this order, each with slots 0 and 1: "scc/0", "scc/1",
  // "lcc0/0" and so on, six in all.
  for (const char* chassis : {"scc", "lcc0", "lcc1"}) {
    for (const char* slot : {"0", "1"}) {
      want.push_back(std::string("junos.routingEngine/") + chassis + "/" + slot);
    }
  }
  EXPECT_EQ(ids("routingEngines"), want);
  EXPECT_EQ(text("junos.routingEngine", "junos.routingEngine/lcc1/0", "model"), "RE-TXP-LCC");
  EXPECT_EQ(number("junos.routingEngine", "junos.routingEngine/lcc1/1", "memoryUsed"), 8);
}

// The backup routing engine refuses the inventory in text: the chassis fails with that text,
// as the root field and as a resource made by name; the other fields answer.
TEST_F(Scenario, BackupRoutingEngine) {
  ASSERT_NO_FATAL_FAILURE(Start("backup-re"));
  const std::string refusal =
      "device answered with text: Aborted! This command can only be used on the master routing "
      "engine.";
  auto chassis = host_->Get(conn_, "junos", "junos", "chassis");
  ASSERT_TRUE(chassis) << chassis.error().Message();
  // The call itself succeeds and the failure travels in the answer's Error, prefixed with the name
  // of the request that failed.
  EXPECT_EQ((*chassis)->Error, "get-chassis-inventory failed: " + refusal);
  // A creation by name fails the call itself, with the init step's error unchanged.
  auto by_name = host_->Get(conn_, "junos.chassis");
  ASSERT_FALSE(by_name);
  // The refusal has to follow "desc = " directly, so the "get-chassis-inventory failed: " prefix
  // of the field's error must not appear here. Only the end is compared, as the RPC status text
  // puts its own words in front.
  EXPECT_TRUE(by_name.error().Message().ends_with("desc = " + refusal))
      << by_name.error().Message();
  EXPECT_EQ(ids("routingEngines"),
            (std::vector<std::string>{"junos.routingEngine/0", "junos.routingEngine/1"}));
  EXPECT_EQ(ids("interfaces").size(), 7u);
}

// Exceptions in a vSRX 18.4 configuration are listed as exceptions.
TEST_F(Scenario, Vsrx184Exceptions) {
  ASSERT_NO_FATAL_FAILURE(Start("vsrx-18.4"));
  // Takes its argument by value and returns the sorted copy, so services keeps its own order. It
  // is used where the order of the entries is not part of the expectation.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string trust = "junos.securityZone/trust";
  EXPECT_EQ(ids("securityZones"), (std::vector<std::string>{trust, "junos.securityZone/untrust"}));
  auto services = texts("junos.securityZone", trust, "hostInboundServices");
  EXPECT_EQ(sorted(services), (std::vector<std::string>{"all", "dhcp except"}));
  // The exception must not also be listed as a plain "dhcp", which would read as the service being
  // allowed.
  EXPECT_EQ(std::find(services.begin(), services.end(), "dhcp"), services.end());
  EXPECT_EQ(sorted(texts("junos.securityZone", trust, "hostInboundProtocols")),
            (std::vector<std::string>{"all", "bgp except"}));
  // The other zone allows dhcp without an exception, so the suffix has to come from the statement
  // itself and not from the service's name.
  EXPECT_EQ(
      sorted(texts("junos.securityZone", "junos.securityZone/untrust", "hostInboundServices")),
      (std::vector<std::string>{"dhcp", "ike"}));

  const std::string web = "junos.securityPolicy/trust/untrust/web-but-not-partners";
  EXPECT_EQ(ids("securityPolicies"),
            (std::vector<std::string>{web, "junos.securityPolicy/trust/untrust/guests-denied"}));
  // The exclusion is marked on each address of the side it applies to. Here it covers the
  // destinations while the source stays a plain "any"; in the next policy it is on the source.
  EXPECT_EQ(texts("junos.securityPolicy", web, "destinationAddresses"),
            (std::vector<std::string>{"partner-nets excluded", "vendor-nets excluded"}));
  EXPECT_EQ(texts("junos.securityPolicy", web, "sourceAddresses"), std::vector<std::string>{"any"});
  EXPECT_EQ(texts("junos.securityPolicy", "junos.securityPolicy/trust/untrust/guests-denied",
                  "sourceAddresses"),
            std::vector<std::string>{"staff-nets excluded"});

  ASSERT_EQ(ids("firewallFilters"),
            std::vector<std::string>{"junos.firewallFilter/inet/protect-re"});
  auto terms = testing::ResourceIds(
      value("junos.firewallFilter", "junos.firewallFilter/inet/protect-re", "terms"));
  EXPECT_EQ(terms, (std::vector<std::string>{"junos.firewallTerm/inet/protect-re/no-outside-ssh",
                                             "junos.firewallTerm/inet/protect-re/not-to-lab"}));
  // Reads one key of a term's condition map as a list of texts. A missing value, map or key gives
  // an empty list; the key is checked before at(), which would throw without it.
  auto conditions = [&](const std::string& term, const std::string& key) {
    std::vector<std::string> out;
    auto v =
        value("junos.firewallTerm", "junos.firewallTerm/inet/protect-re/" + term, "fromConditions");
    const types::StringMapPtr* m = v ? v->Value.If<types::StringMapPtr>() : nullptr;
    if (!m || !*m || !(*m)->contains(key)) return out;
    for (const auto& e : *(*m)->at(key).As<types::ListPtr>()) out.push_back(e.As<std::string>());
    return out;
  };
  // These lists are compared unsorted, so the order counts: the exception comes second here and
  // first in the next term.
  EXPECT_EQ(conditions("no-outside-ssh", "source-address"),
            (std::vector<std::string>{"0.0.0.0/0", "10.0.0.0/8 except"}));
  EXPECT_EQ(conditions("not-to-lab", "destination-address"),
            (std::vector<std::string>{"192.0.2.0/24 except", "0.0.0.0/0"}));

  EXPECT_TRUE(ids("ospfNeighbors").empty());  // "OSPF instance is not running" is an answer
}

// An ELS switch: VLAN members named on the interfaces, LAG members in ether-options, and
// deactivated statements that are not in effect.
TEST_F(Scenario, ElsSwitch) {
  ASSERT_NO_FATAL_FAILURE(Start("ex-els"));
  using Texts = std::vector<std::string>;
  EXPECT_EQ(ids("vlans"), (Texts{"junos.vlan/VLAN100", "junos.vlan/VLAN150", "junos.vlan/VLAN300",
                                 "junos.vlan/vlan_1002"}));
  // Each VLAN with the interfaces expected in it. xe-0/2/0.0 is in all four rows because it
  // carries all VLANs, and ge-0/0/11.0 is in VLAN100 and VLAN150 because its range spans both.
  // Matching members by name alone would lose these.
  const std::pair<std::string, Texts> members[] = {
      {"VLAN100", {"ge-0/0/6.0", "ge-0/0/11.0", "xe-0/2/0.0"}},   // by name, range, all
      {"VLAN150", {"ge-0/0/10.0", "ge-0/0/11.0", "xe-0/2/0.0"}},  // by id, range, all
      {"VLAN300", {"ge-0/0/6.0", "xe-0/2/0.0"}},  // not the deactivated member nor unit
      {"vlan_1002", {"xe-0/2/0.0", "ae0.0", "ae1.0"}},
  };
  for (const auto& [vlan, want] : members) {
    EXPECT_EQ(texts("junos.vlan", "junos.vlan/" + vlan, "interfaces"), want) << vlan;
  }
  EXPECT_EQ(ids("lags"), (Texts{"junos.lag/ae0", "junos.lag/ae1"}));
  EXPECT_EQ(texts("junos.lag", "junos.lag/ae0", "members"), (Texts{"ge-0/0/0", "ge-0/0/1"}));
  EXPECT_EQ(texts("junos.lag", "junos.lag/ae1", "members"), Texts{"ge-0/0/2"});

  // The lists here are compared whole, so an entry that came from a deactivated statement would
  // fail as an extra one.
  EXPECT_EQ(ids("users"), (Texts{"junos.user/admin", "junos.user/noc"}));
  EXPECT_EQ(ids("services"), (Texts{"junos.service/ssh", "junos.service/netconf"}));
  EXPECT_EQ(ids("syslogHosts"), Texts{"junos.syslogHost/10.40.0.50/any/notice"});
  EXPECT_EQ(ids("snmpCommunities"), Texts{"junos.snmpCommunity/campus-ro"});
  EXPECT_EQ(texts("junos.snmpCommunity", "junos.snmpCommunity/campus-ro", "clients"),
            (Texts{"172.30.0.0/16", "0.0.0.0/0 restrict"}));
  ASSERT_TRUE(value("junos", "junos", "dns"));
  EXPECT_EQ(texts("junos.dns", "junos.dns", "nameServers"), Texts{"10.40.0.53"});

  const std::string filter = "junos.firewallFilter/inet/protect-re";
  // The family is part of the filter's id, so filters of the same name in two families remain two
  // resources.
  EXPECT_EQ(ids("firewallFilters"),
            (Texts{filter, "junos.firewallFilter/ethernet-switching/guest-l2"}));
  const std::string term = "junos.firewallTerm/inet/protect-re/";
  EXPECT_EQ(
      testing::ResourceIds(value("junos.firewallFilter", filter, "terms")),
      (Texts{term + "ssh-from-mgmt", term + "established", term + "ping", term + "deny-rest"}));
  // Copies the whole condition map into plain containers. Comparing all of it makes an unexpected
  // extra condition fail, which a lookup of single keys would not show.
  auto conditions = [&](const std::string& name) {
    std::map<std::string, Texts> out;
    auto v = value("junos.firewallTerm", term + name, "fromConditions");
    const types::StringMapPtr* m = v ? v->Value.If<types::StringMapPtr>() : nullptr;
    if (!m || !*m) return out;
    for (const auto& [key, list] : **m) {
      for (const auto& e : *list.As<types::ListPtr>()) out[key].push_back(e.As<std::string>());
    }
    return out;
  };
  EXPECT_EQ(conditions("ssh-from-mgmt"),
            (std::map<std::string, Texts>{{"destination-port", {"ssh"}},
                                          {"protocol", {"tcp"}},
                                          {"source-prefix-list", {"MGMT-NETS"}}}));
  // tcp-established is a bare flag, but it stays in the map under its own key with a list of one
  // element, so the condition is not lost.
  EXPECT_EQ(conditions("established"),
            (std::map<std::string, Texts>{{"protocol", {"tcp"}}, {"tcp-established", {""}}}));
  EXPECT_EQ(conditions("deny-rest"), (std::map<std::string, Texts>{}));
}

TEST_F(Scenario, EveryFieldAnswersWithoutError) {
  // The backup-re scenario is left out on purpose: its chassis field answers with an error, which
  // the check for field errors would report.
  for (const char* scenario : {"cluster", "srx-24.4", "groups", "ex-els", "mx-vc", "routing-matrix",
                               "vsrx-18.4", "mx104-pe", "srx-cluster"}) {
    SCOPED_TRACE(scenario);
    ASSERT_NO_FATAL_FAILURE(Start(scenario));
    nlohmann::json all = host_->ReadResource(conn_, "junos", "junos");
    // A walk gives the root's 28 fields plus its name and id, 30 entries. The number has to follow
    // when the root gains or loses a field.
    EXPECT_EQ(all.size(), 28u + 2);
    testing::ExpectNoFieldErrors(all, "junos");
    // Closing checks that the provider ends with status 0 and has to come before the next round,
    // where Start replaces the host.
    EXPECT_EQ(host_->Close(), 0);
  }
}

// The requests a simulator logged, from the `from`-th on, sorted.
std::vector<std::string> LoggedRequests(const std::string& log, size_t from, size_t* count) {
  std::ifstream in(log, std::ios::binary);
  std::vector<std::string> all;
  // The log ends each request with a NUL byte, so a request that spans several lines is read as
  // one.
  for (std::string r; std::getline(in, r, '\0');) all.push_back(r);
  *count = all.size();
  // The start is capped at the log's size: a `from` beyond the end gives an empty result and not
  // an iterator past the end.
  std::vector<std::string> out(all.begin() + static_cast<long>(std::min(from, all.size())),
                               all.end());
  // Calls made at once reach the device in no fixed order, so the requests are compared as a
  // sorted list. Duplicates are kept.
  std::sort(out.begin(), out.end());
  return out;
}

// A host whose lookups answer later asks many fields of one device at once, each collector's
// first read among them: the facts and the device's requests are those of a walk in turn.
TEST_F(Scenario, WalkWithCallsAtOnceGivesTheSameFactsAndRequests) {
  for (const char* scenario : {"", "cluster", "srx-24.4", "groups", "mx-vc"}) {
    SCOPED_TRACE(*scenario ? scenario : "sample data");
    // The process id and the scenario in the name keep test processes running side by side, and
    // the rounds of this loop, from sharing a log.
    std::string log = (std::filesystem::temp_directory_path() /
                       ("kyt-walk-" + std::to_string(::getpid()) + "-" + scenario + ".log"))
                          .string();
    // The requests are counted from the start of the file, so nothing from an earlier run may be
    // in it.
    std::filesystem::remove(log);
    ASSERT_NO_FATAL_FAILURE(Start(scenario, {"--log-requests", log}));
    size_t connect_requests = 0, after_turn = 0, after_once = 0;
    (void)LoggedRequests(log, 0, &connect_requests);
    nlohmann::json in_turn = host_->ReadResource(conn_, "junos", "junos");
    // Starting at connect_requests leaves out what the connect itself asked, so only the walk's
    // requests are compared.
    std::vector<std::string> turn_requests = LoggedRequests(log, connect_requests, &after_turn);
    // The second walk needs a connection of its own. A field already computed on the old one would
    // be answered without asking the device, and the walk would log too few requests.
    ASSERT_TRUE(host_->Disconnect(conn_));

    ASSERT_NO_FATAL_FAILURE(Connect());
    // The simulator keeps running and logs on into the same file, so the second walk's starting
    // point is taken after the reconnect. It lies beyond the first walk and both connects.
    size_t second_connect = 0;
    (void)LoggedRequests(log, 0, &second_connect);
    // The same walk as before, now with up to 8 calls at once, so the first reads of different
    // fields overlap.
    nlohmann::json at_once = host_->ReadResource(conn_, "junos", "junos", {}, 8);
    std::vector<std::string> once_requests = LoggedRequests(log, second_connect, &after_once);

    testing::ExpectNoFieldErrors(at_once, "junos");
    EXPECT_EQ(at_once, in_turn);
    // Two empty lists would compare equal below, for instance if nothing had been logged, so the
    // first walk must have sent something.
    EXPECT_FALSE(turn_requests.empty());
    // As duplicates are kept, a request sent twice by two overlapping first reads appears as an
    // extra entry and fails here, even when the facts agree.
    EXPECT_EQ(once_requests, turn_requests);
    EXPECT_EQ(host_->Close(), 0);
    // Reached when no ASSERT ended the test before; otherwise the log stays in the temporary
    // folder.
    std::filesystem::remove(log);
  }
}

}  // namespace
}  // namespace kyt::host
