// Chassis clusters and virtual chassis answer each operational request once per node:
// <multi-routing-engine-results><multi-routing-engine-item><re-name>node0</re-name>...payload...
// Every operational collector reads each node's payload as that node's answer, nodes in document
// order, and knows the node's entries by the node's name; configuration replies are never read
// that way.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// Items named node0, node1, ... unless `names` says otherwise.
std::string Nodes(const std::vector<std::string>& payloads,
                  const std::vector<std::string>& names = {}) {
  // Each payload is pasted right after the re-name line, so a fixture has to bring its own closing
  // newline to keep the markup on separate lines. An empty payload still yields an item, one that
  // holds nothing but its re-name; the case of a node without an answer is built that way.
  std::string out = "<multi-routing-engine-results>\n";
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // Only the position decides whether a name is taken from `names`, not whether it is empty.
    // With names {"", " "} both items get a blank re-name, while a list shorter than the payloads
    // leaves the rest to node<i>.
    std::string name = i < names.size() ? names[i] : "node" + std::to_string(i);
    out += "<multi-routing-engine-item>\n<re-name>" + name + "</re-name>\n" + payloads[i] +
           "</multi-routing-engine-item>\n";
  }
  return out + "</multi-routing-engine-results>\n";
}

// There is no slot element in this reply, so the number at the end of a routing engine's id has to
// come from its place in the result rather than from the device.
std::string RouteEngine(const std::string& model) {
  return "<route-engine-information xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
         "<route-engine>\n<status>OK</status>\n<memory-dram-size>4096 MB</memory-dram-size>\n"
         "<model>" +
         model +
         "</model>\n<up-time junos:seconds=\"600\">10 minutes</up-time>\n</route-engine>\n"
         "</route-engine-information>\n";
}

// Every alarm gets the same time, class and type. Two alarms from this helper can therefore differ
// in their ids only by description or by node, which is what the cases below compare.
std::string Alarms(const std::vector<std::string>& descriptions) {
  std::string out =
      "<alarm-information xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-alarm\">\n";
  // An empty list leaves an alarm-information element without details.
  for (const auto& d : descriptions) {
    out +=
        "<alarm-detail>\n<alarm-time junos:seconds=\"1\">2025-01-01 00:00:00 UTC</alarm-time>\n"
        "<alarm-class>Minor</alarm-class>\n<alarm-description>" +
        d + "</alarm-description>\n<alarm-type>Chassis</alarm-type>\n</alarm-detail>\n";
  }
  return out + "</alarm-information>\n";
}

// One item per call, with its own environment-information root. Joining two calls puts two roots
// under one node, so the payload of a node is not bound to a single top element.
std::string Environment(const std::string& name, const std::string& status = "OK") {
  return "<environment-information xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
         "<environment-item>\n<name>" +
         name + "</name>\n<class>Temp</class>\n<status>" + status +
         "</status>\n"
         "<temperature junos:celsius=\"40\">40 degrees C / 104 degrees F</temperature>\n"
         "</environment-item>\n</environment-information>\n";
}

// An SRX650 node's environment as it answers: the class only on the first item of each group.
std::string Srx650Environment(const std::string& power_supply_0) {
  // Power Supply 1 carries no class and must take Power from the item before it; Fan 0 then opens
  // a new group. Since a node's reply ends in Fans and the next one starts with its own Temp item,
  // the carried class has to follow document order within each node.
  return "<environment-information xmlns=\"http://xml.juniper.net/junos/12.3X48/junos-chassis\">\n"
         "<environment-item>\n<name>Routing Engine 0</name>\n<class>Temp</class>\n"
         "<status>OK</status>\n<temperature junos:celsius=\"34\">34 degrees C / 93 degrees F"
         "</temperature>\n</environment-item>\n"
         "<environment-item>\n<name>Power Supply 0</name>\n<class>Power</class>\n<status>" +
         power_supply_0 +
         "</status>\n</environment-item>\n"
         "<environment-item>\n<name>Power Supply 1</name>\n<status>Absent</status>\n"
         "</environment-item>\n"
         "<environment-item>\n<name>Fan 0</name>\n<class>Fans</class>\n<status>OK</status>\n"
         "<comment>Spinning at normal speed</comment>\n</environment-item>\n"
         "</environment-information>\n";
}

// The serial number belongs to the chassis and the module has only a name. Module ids can thus be
// checked by name alone, while the serial serves the test of the single chassis resource.
std::string Inventory(const std::string& serial, const std::string& module) {
  return "<chassis-inventory xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
         "<chassis junos:style=\"inventory\">\n<name>Chassis</name>\n<serial-number>" +
         serial + "</serial-number>\n<description>VSRX</description>\n<chassis-module>\n<name>" +
         module + "</name>\n</chassis-module>\n</chassis>\n</chassis-inventory>\n";
}

// Only the feature name varies, so two nodes with the same feature give replies that are equal in
// everything but the wrapper around them.
std::string Licenses(const std::string& feature) {
  return "<license-summary-information>\n<license-usage-summary>\n<feature-summary>\n<name>" +
         feature +
         "</name>\n<licensed>1</licensed>\n<used-licensed>0</used-licensed>\n"
         "<validity-type>permanent</validity-type>\n</feature-summary>\n</license-usage-summary>\n"
         "</license-summary-information>\n";
}

// Each case feeds one canned reply to one collector and compares the full list of ids. Where the
// entries of both nodes are alike, the node name is the only thing that keeps their ids apart.
TEST(ClusterReplies, EntriesOfANodeAreKnownByTheNode) {
  using Run = std::function<Result<ResourceList>(DeviceContext&)>;
  // The fragment starts with a slash so that it can follow either "junos.alarm/node0" or the bare
  // "junos.alarm" of an item without a usable name. The env prefix below ends with its slash
  // instead, and a node or a class comes next.
  const std::string alarm = "/2025-01-01 00:00:00 UTC/Minor/Chassis/";
  const std::string env = "junos.chassisEnvironmentItem/";
  struct Case {
    // `what` is shown only when a check fails. `request` has to be the exact request the collector
    // sends, as it is the key under which `body` is registered.
    std::string what, request, body;
    Run run;
    // Expected ids in the order of the result. The slotless routing engines show why order counts:
    // node1's engine is second in the whole list and so ends in /1, not /0. The empty list of the
    // configuration case means success without entries, since the vlan inside the node wrapper
    // must not be found.
    std::vector<std::string> ids;
  } cases[] = {
      {"routing engines without a slot take their place in the whole list",
       "<get-route-engine-information/>",
       Nodes({RouteEngine("VSRX-2CPU-4G memory"), RouteEngine("VSRX-2CPU-4G memory")}),
       [](DeviceContext& c) { return routingEngines(c); },
       {"junos.routingEngine/node0/0", "junos.routingEngine/node1/1"}},
      {"equal alarms of both nodes are two",
       "<get-system-alarm-information/>",
       Nodes({Alarms({"Rescue configuration is not set"}),
              Alarms({"FPC 0 Major Errors", "Rescue configuration is not set"})}),
       [](DeviceContext& c) { return alarms(c); },
       {"junos.alarm/node0" + alarm + "Rescue configuration is not set",
        "junos.alarm/node1" + alarm + "FPC 0 Major Errors",
        "junos.alarm/node1" + alarm + "Rescue configuration is not set"}},
      {"the same environment items of both nodes, each node's class groups its own",
       "<get-environment-information/>",
       Nodes({Srx650Environment("OK"), Srx650Environment("Failed")}),
       [](DeviceContext& c) { return chassisEnvironment(c); },
       {env + "node0/Temp/Routing Engine 0", env + "node0/Power/Power Supply 0",
        env + "node0/Power/Power Supply 1", env + "node0/Fans/Fan 0",
        env + "node1/Temp/Routing Engine 0", env + "node1/Power/Power Supply 0",
        env + "node1/Power/Power Supply 1", env + "node1/Fans/Fan 0"}},
      {"modules of the same names",
       "<get-chassis-inventory/>",
       Nodes({Inventory("A1", "FPC 0"), Inventory("B2", "FPC 0")}),
       [](DeviceContext& c) { return items(c); },
       {"junos.chassisItem/node0/FPC 0", "junos.chassisItem/node1/FPC 0"}},
      {"licences",
       "<get-license-information/>",
       Nodes({Licenses("idp-sig"), Licenses("idp-sig")}),
       [](DeviceContext& c) { return licenses(c); },
       {"junos.license/node0/idp-sig", "junos.license/node1/idp-sig"}},
      {"an id a collector gives itself (a VRF's peer) gets the node too",
       "<get-bgp-neighbor-information/>",
       Nodes({"<bgp-information><bgp-peer><peer-address>192.0.2.1+179</peer-address>"
              "<peer-cfg-rti>MAGIC</peer-cfg-rti></bgp-peer></bgp-information>"}),
       [](DeviceContext& c) { return bgpNeighbors(c); },
       {"junos.bgpNeighbor/node0/MAGIC/192.0.2.1"}},
      {"members of a virtual chassis and a name trimmed",
       "<get-system-alarm-information/>",
       Nodes({Alarms({"x"}), Alarms({"x"})}, {"fpc0", "\n fpc1 \n"}),
       [](DeviceContext& c) { return alarms(c); },
       {"junos.alarm/fpc0" + alarm + "x", "junos.alarm/fpc1" + alarm + "x"}},
      {"an item without a name, or with a blank one, keeps the device's ids",
       "<get-system-alarm-information/>",
       Nodes({Alarms({"x"}), Alarms({"y"})}, {"", " "}),
       [](DeviceContext& c) { return alarms(c); },
       {"junos.alarm" + alarm + "x", "junos.alarm" + alarm + "y"}},
      {"entries of one node that collide are told apart after the node",
       "<get-environment-information/>",
       Nodes({Environment("CPU") + Environment("CPU", "Failed")}),
       [](DeviceContext& c) { return chassisEnvironment(c); },
       {env + "node0/Temp/CPU", env + "node0/Temp/CPU#2"}},
      {"a node without an answer adds nothing",
       "<get-system-alarm-information/>",
       Nodes({"", Alarms({"x"})}),
       [](DeviceContext& c) { return alarms(c); },
       {"junos.alarm/node1" + alarm + "x"}},
      {"unwrapped replies read as before",
       "<get-environment-information/>",
       Environment("CPU"),
       [](DeviceContext& c) { return chassisEnvironment(c); },
       {env + "Temp/CPU"}},
      {"configuration replies are never per node",
       ConfigRequest("<configuration><vlans/></configuration>"),
       "<data>" +
           Nodes({"<configuration><vlans><vlan><name>v10</name></vlan></vlans>"
                  "</configuration>"}) +
           "</data>",
       [](DeviceContext& c) { return vlans(c); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new context for each case keeps a reply registered for one from answering another; several
    // cases use the same alarm request with different bodies.
    DeviceContext ctx;
    ctx.Reply(c.request, c.body);
    auto r = c.run(ctx);
    // A failed collector ends the whole test here, because the result is dereferenced next; the
    // cases after it do not run.
    ASSERT_TRUE(r) << r.error().Message();
    // Comparing whole vectors catches a missing entry, an extra one and a wrong order at once.
    EXPECT_EQ(Ids(*r), c.ids);
  }
}

// The failed supply is told by its node, and the other node's OK supply stays apart.
TEST(ClusterReplies, AFailedItemNamesItsNode) {
  DeviceContext ctx;
  ctx.RPCReply("<get-environment-information/>",
               Nodes({Srx650Environment("OK"), Srx650Environment("Failed")}));
  auto r = chassisEnvironment(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // Keyed by id, so two nodes sharing an id would overwrite each other and one of the checks below
  // would fail.
  std::map<std::string, std::string> status;
  for (const auto& i : Instances(*r)) status[i->id] = i->S("status");
  // An id that is absent makes operator[] insert an empty string, which shows up as a plain
  // mismatch with the expected status.
  EXPECT_EQ(status["junos.chassisEnvironmentItem/node0/Power/Power Supply 0"], "OK");
  EXPECT_EQ(status["junos.chassisEnvironmentItem/node1/Power/Power Supply 0"], "Failed");
}

TEST(ClusterReplies, SingleTextsTakeTheLastNode) {
  DeviceContext ctx;
  // The serial numbers differ while the module names agree, so the result tells which node the
  // single value was taken from.
  ctx.RPCReply("<get-chassis-inventory/>",
               Nodes({Inventory("CZ0000AA0001", "FPC 0"), Inventory("CZ0000AA0002", "FPC 0")}));
  auto r = chassis(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // The serial number is part of the chassis id, hence the choice of node decides the id as well
  // as the field.
  EXPECT_EQ(AsInstance(*r)->id, "junos.chassis/CZ0000AA0002");
  // The init step starts from no arguments and has to settle on the same node as the collector;
  // otherwise the two ways to the chassis would describe different devices.
  auto args = initJunosChassis(ctx, {});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->at("serialNumber")->Value.As<std::string>(), "CZ0000AA0002");
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
