// Chassis clusters and virtual chassis answer each operational request once per node:
// <multi-routing-engine-results><multi-routing-engine-item><re-name>node0</re-name>...payload...
// Every operational collector reads the payloads as the device's own answer, nodes in document
// order; configuration replies are never read that way.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

std::string Nodes(const std::vector<std::string>& payloads) {
  std::string out = "<multi-routing-engine-results>\n";
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    out += "<multi-routing-engine-item>\n<re-name>node" + std::to_string(i) + "</re-name>\n" +
           payloads[i] + "</multi-routing-engine-item>\n";
  }
  return out + "</multi-routing-engine-results>\n";
}

std::string RouteEngine(const std::string& model) {
  return "<route-engine-information xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
         "<route-engine>\n<status>OK</status>\n<memory-dram-size>4096 MB</memory-dram-size>\n"
         "<model>" +
         model +
         "</model>\n<up-time junos:seconds=\"600\">10 minutes</up-time>\n</route-engine>\n"
         "</route-engine-information>\n";
}

std::string Alarms(const std::vector<std::string>& descriptions) {
  std::string out =
      "<alarm-information xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-alarm\">\n";
  for (const auto& d : descriptions) {
    out +=
        "<alarm-detail>\n<alarm-time junos:seconds=\"1\">2025-01-01 00:00:00 UTC</alarm-time>\n"
        "<alarm-class>Minor</alarm-class>\n<alarm-description>" +
        d + "</alarm-description>\n<alarm-type>Chassis</alarm-type>\n</alarm-detail>\n";
  }
  return out + "</alarm-information>\n";
}

std::string Environment(const std::string& name) {
  return "<environment-information xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
         "<environment-item>\n<name>" +
         name +
         "</name>\n<class>Temp</class>\n<status>OK</status>\n"
         "<temperature junos:celsius=\"40\">40 degrees C / 104 degrees F</temperature>\n"
         "</environment-item>\n</environment-information>\n";
}

std::string Inventory(const std::string& serial, const std::string& module) {
  return "<chassis-inventory xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
         "<chassis junos:style=\"inventory\">\n<name>Chassis</name>\n<serial-number>" +
         serial + "</serial-number>\n<description>VSRX</description>\n<chassis-module>\n<name>" +
         module + "</name>\n</chassis-module>\n</chassis>\n</chassis-inventory>\n";
}

std::string Licenses(const std::string& feature) {
  return "<license-summary-information>\n<license-usage-summary>\n<feature-summary>\n<name>" +
         feature +
         "</name>\n<licensed>1</licensed>\n<used-licensed>0</used-licensed>\n"
         "<validity-type>permanent</validity-type>\n</feature-summary>\n</license-usage-summary>\n"
         "</license-summary-information>\n";
}

TEST(ClusterReplies, PerNodeAnswersAddUpInNodeOrder) {
  using Run = std::function<Result<ResourceList>(DeviceContext&)>;
  struct Case {
    std::string what, request, body;
    Run run;
    std::vector<std::string> ids;
  } cases[] = {
      {"routing engines without a slot take their place in the whole list, by node",
       "<get-route-engine-information/>",
       Nodes({RouteEngine("VSRX-2CPU-4G memory"), RouteEngine("VSRX-2CPU-4G memory")}),
       [](DeviceContext& c) { return routingEngines(c); },
       {"junos.routingEngine/node0/0", "junos.routingEngine/node1/1"}},
      {"every alarm of both nodes",
       "<get-system-alarm-information/>",
       Nodes({Alarms({"FPC 0 Major Errors"}), Alarms({"Autorecovery information needs to be "
                                                      "saved",
                                                      "Rescue configuration is not set"})}),
       [](DeviceContext& c) { return alarms(c); },
       {"junos.alarm/2025-01-01 00:00:00 UTC/Minor/Chassis/FPC 0 Major Errors",
        "junos.alarm/2025-01-01 00:00:00 UTC/Minor/Chassis/Autorecovery information needs to be "
        "saved",
        "junos.alarm/2025-01-01 00:00:00 UTC/Minor/Chassis/Rescue configuration is not set"}},
      {"environment items of both nodes",
       "<get-environment-information/>",
       Nodes({Environment("node0 Routing Engine"), Environment("node1 Routing Engine")}),
       [](DeviceContext& c) { return chassisEnvironment(c); },
       {"junos.chassisEnvironmentItem/Temp/node0 Routing Engine",
        "junos.chassisEnvironmentItem/Temp/node1 Routing Engine"}},
      {"modules of both nodes",
       "<get-chassis-inventory/>",
       Nodes({Inventory("A1", "FPC 0"), Inventory("B2", "FPC 1")}),
       [](DeviceContext& c) { return items(c); },
       {"junos.chassisItem/FPC 0", "junos.chassisItem/FPC 1"}},
      {"licences of both nodes",
       "<get-license-information/>",
       Nodes({Licenses("idp-sig"), Licenses("appid-sig")}),
       [](DeviceContext& c) { return licenses(c); },
       {"junos.license/idp-sig", "junos.license/appid-sig"}},
      {"a node without an answer adds nothing",
       "<get-system-alarm-information/>",
       Nodes({"", Alarms({"x"})}),
       [](DeviceContext& c) { return alarms(c); },
       {"junos.alarm/2025-01-01 00:00:00 UTC/Minor/Chassis/x"}},
      {"unwrapped replies read as before",
       "<get-environment-information/>",
       Environment("CPU"),
       [](DeviceContext& c) { return chassisEnvironment(c); },
       {"junos.chassisEnvironmentItem/Temp/CPU"}},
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
    DeviceContext ctx;
    ctx.Reply(c.request, c.body);
    auto r = c.run(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(Ids(*r), c.ids);
  }
}

TEST(ClusterReplies, SingleTextsTakeTheLastNode) {
  DeviceContext ctx;
  ctx.RPCReply("<get-chassis-inventory/>",
               Nodes({Inventory("CZ0000AA0001", "FPC 0"), Inventory("CZ0000AA0002", "FPC 0")}));
  auto r = chassis(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(AsInstance(*r)->id, "junos.chassis/CZ0000AA0002");
  auto args = initJunosChassis(ctx, {});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->at("serialNumber")->Value.As<std::string>(), "CZ0000AA0002");
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
