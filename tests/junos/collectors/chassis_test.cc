/*
 * Runs the chassis collectors against canned device replies: the inventory tree, the chassis
 * itself, the environment items and the redundancy groups of a cluster. Small helpers wrap XML
 * fragments in the element a device would send, a DeviceContext hands them out by request text and
 * records what was sent, and the tests read ids and fields from the resources returned. Redundancy
 * groups can need two requests, first the cluster information and then the cluster status, so
 * their later tests check the order of requests as well as the result. Several tests also pin down
 * how ids are made when a key is missing, unreadable or repeated.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// The fragment lands directly inside the chassis element, so it can hold modules or the chassis's
// own fields, such as its serial number.
std::string Inventory(const std::string& chassis_body) {
  return "<chassis-inventory xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-chassis\">\n<chassis junos:style=\"inventory\">\n" +
         chassis_body + "</chassis>\n</chassis-inventory>\n";
}

// Keeps the order of the list, so a comparison checks the order of the tree walk as well as the
// names.
std::vector<std::string> Names(const ResourceList& list) {
  std::vector<std::string> out;
  for (const auto& i : Instances(list)) out.push_back(i->S("name"));
  return out;
}

// A name is the path from the top module down, and a parent comes before its children. The joining
// slash is left out only when the path so far is empty: a nameless top module gives "X" for its
// child, while a nameless one under FPC 0 gives "FPC 0/" and then "FPC 0//X".
TEST(ChassisItems, TreeInPreOrder) {
  struct Case {
    std::string what, modules;
    std::vector<std::string> names;
  } cases[] = {
      {"nested modules",
       "<chassis-module><name>A</name><chassis-sub-module><name>B</name></chassis-sub-module>"
       "<chassis-sub-module><name>C</name><chassis-sub-module><name>D</name></chassis-sub-module></chassis-sub-module></chassis-module>"
       "<chassis-module><name>E</name></chassis-module>",
       {"A", "A/B", "A/C", "A/C/D", "E"}},
      {"every part trimmed",
       "<chassis-module><name>\n FPC 0 \n</name><chassis-sub-module><name> PIC 1</name></chassis-sub-module></chassis-module>",
       {"FPC 0", "FPC 0/PIC 1"}},
      {"empty top-level name",
       "<chassis-module><chassis-sub-module><name>X</name></chassis-sub-module></chassis-module>",
       {"", "X"}},
      {"empty nested name",
       "<chassis-module><name>FPC 0</name><chassis-sub-module><name/><chassis-sub-module><name>X</name></chassis-sub-module></chassis-sub-module></chassis-module>",
       {"FPC 0", "FPC 0/", "FPC 0//X"}},
      {"third and fourth levels as devices name them",
       "<chassis-module><name>FPC 0</name><chassis-sub-module><name>PIC 0</name><chassis-sub-sub-module><name>Xcvr 8</name>"
       "<chassis-sub-sub-sub-module><name>Lane 0</name></chassis-sub-sub-sub-module></chassis-sub-sub-module>"
       "<chassis-sub-sub-module><name>Xcvr 9</name></chassis-sub-sub-module></chassis-sub-module></chassis-module>",
       {"FPC 0", "FPC 0/PIC 0", "FPC 0/PIC 0/Xcvr 8", "FPC 0/PIC 0/Xcvr 8/Lane 0",
        "FPC 0/PIC 0/Xcvr 9"}},
      {"other elements ignored with their content",
       "<chassis-module><name>A</name><chassis-re-dimm-module><name>DIMM 0</name></chassis-re-dimm-module></chassis-module>",
       {"A"}},
      {"no modules", "<name>Chassis</name><serial-number>X</serial-number>", {}},
  };
  for (const auto& c : cases) {
    // A context for each case, so that each request is answered by the reply of its own case.
    DeviceContext ctx;
    ctx.RPCReply("<get-chassis-inventory/>", Inventory(c.modules));
    auto r = items(ctx);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(Names(*r), c.names) << c.what;
    // The paths within one case are all different, so the id is the plain path with no number
    // after it.
    for (const auto& i : Instances(*r))
      EXPECT_EQ(i->id, "junos.chassisItem/" + i->S("name")) << c.what;
  }
}

// Both modules are PEM 0 at the top level. Since their versions differ, the second must not be
// merged into the first, and "#2" keeps its id unique.
TEST(ChassisItems, FieldsAndDuplicatePaths) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-chassis-inventory/>",
      Inventory(
          "<chassis-module><name>PEM 0</name><version>\nRev 05\n</version><part-number> 740-1 </part-number>"
          "<serial-number>1F0</serial-number><description>PS 1.4-2.6kW</description><clei-code>COUPACJBAA</clei-code>"
          "<model-number>PWR-MX480</model-number></chassis-module><chassis-module><name>PEM 0</name><version>other</version></chassis-module>"));
  auto r = items(ctx);
  ASSERT_TRUE(r);
  // A second module of one path but other values is kept apart.
  EXPECT_EQ(Ids(*r),
            (std::vector<std::string>{"junos.chassisItem/PEM 0", "junos.chassisItem/PEM 0#2"}));
  EXPECT_EQ(AsInstance((*r)[1])->S("version"), "other");
  auto i = AsInstance((*r)[0]);
  // The line breaks that devices put around a value are trimmed, as are the blanks around the part
  // number.
  EXPECT_EQ(i->S("version"), "Rev 05");
  EXPECT_EQ(i->S("partNumber"), "740-1");
  EXPECT_EQ(i->S("serialNumber"), "1F0");
  EXPECT_EQ(i->S("description"), "PS 1.4-2.6kW");
  EXPECT_EQ(i->S("cleiCode"), "COUPACJBAA");
  EXPECT_EQ(i->S("modelNumber"), "PWR-MX480");
}

// The id uses the serial number, then the description, then nothing. Two ways lead to it, the
// collector and the init function with no arguments, and both must give the same id, or one device
// would appear as two resources.
TEST(Chassis, IdFallbacks) {
  struct Case {
    std::string what, body, id;
  } cases[] = {
      {"serial", "<serial-number>\nJN12\n</serial-number><description>MX480</description>",
       "junos.chassis/JN12"},
      {"description without serial", "<description>MX480</description>", "junos.chassis/MX480"},
      {"neither", "", "junos.chassis/"},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-chassis-inventory/>", Inventory(c.body));
    auto r = chassis(ctx);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ((*r)->KytID(), c.id) << c.what;
    // Empty arguments make the init function look the chassis up and return the arguments that
    // DefaultId then builds the id from.
    auto args = initJunosChassis(ctx, {});
    ASSERT_TRUE(args) << c.what;
    EXPECT_EQ(DefaultId("junos.chassis", *args), c.id) << c.what;
  }
  DeviceContext ctx;
  // A reply without an inventory still gives a chassis, with an empty key in its id, and not an
  // error.
  ctx.RPCReply("<get-chassis-inventory/>", "<other/>");
  auto r = chassis(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->KytID(), "junos.chassis/");
}

// When the caller names the chassis, the arguments come back unchanged and the device is not
// asked. No reply is registered here, and the list of sent requests must stay empty.
TEST(Chassis, InitWithArgumentsSendsNothing) {
  DeviceContext ctx;
  types::Args given{{"serialNumber", types::StringData("S1")}};
  auto r = initJunosChassis(ctx, given);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, given);
  EXPECT_TRUE(ctx.sent.empty());
}

// An item without a class takes the class of the item before it, since a device may name the class
// only on the first row of a group. PEM 0 takes Temp from CPU, and the first Fan 1, whose class is
// only blanks, takes Fans from Fan 0.
TEST(Environment, ClassCarriesOverAndIds) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-environment-information/>",
      "<environment-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-chassis\">"
      "<environment-item><name>CPU</name><class>Temp</class><status>OK</status>"
      "<temperature junos:celsius=\"43\">\n43 degrees C / 109 degrees F\n</temperature></environment-item>"
      "<environment-item><name>PEM 0</name><status>OK</status><temperature junos:celsius=\"30\">30 degrees C</temperature></environment-item>"
      "<environment-item><name>Fan 0</name><class>\nFans\n</class><status>Check</status></environment-item>"
      "<environment-item><name>Fan 1</name><class>  </class><status>OK</status></environment-item>"
      "<environment-item><name>Fan 1</name><class>Fans</class><status>Failed</status></environment-item>"
      "</environment-information>");
  auto r = chassisEnvironment(ctx);
  ASSERT_TRUE(r);
  // The carried class is part of the id, so the order of the items in the reply matters. Both Fan
  // 1 rows end up as Fans/Fan 1, and their different status makes the second one "#2".
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.chassisEnvironmentItem/Temp/CPU",
                                               "junos.chassisEnvironmentItem/Temp/PEM 0",
                                               "junos.chassisEnvironmentItem/Fans/Fan 0",
                                               "junos.chassisEnvironmentItem/Fans/Fan 1",
                                               "junos.chassisEnvironmentItem/Fans/Fan 1#2"}));
  auto list = Instances(*r);
  // The temperature is the text of the element, trimmed, and not the number in its celsius
  // attribute.
  EXPECT_EQ(list[0]->S("temperature"), "43 degrees C / 109 degrees F");
  EXPECT_EQ(list[2]->S("status"), "Check");
  EXPECT_EQ(list[3]->S("status"), "OK");
  EXPECT_EQ(list[4]->S("status"), "Failed");
}

// Wraps groups in the form that has them directly under the information element, which the
// collector can read without a second request.
std::string Cluster(const std::string& groups) {
  return "<chassis-cluster-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-chassis\">" +
         groups + "</chassis-cluster-information>";
}

// Nodes are matched by their exact name after trimming, so their order does not matter and "Node0"
// or "node2" is skipped. If node0 comes twice, the later one wins: priority 9 and status b replace
// 1 and a.
TEST(RedundancyGroups, NodesPreemptAndIds) {
  struct Case {
    std::string what, group;
    std::string id;
    // The values expected for node0 and node1; 0 and an empty text mean that no such node was
    // found.
    std::int64_t p0, p1;
    std::string s0, s1;
    bool preempt;
  } cases[] = {
      {"nodes in reverse order",
       "<redundancy-group-id>1</redundancy-group-id><preempt> yes </preempt>"
       "<redundancy-group-node><redundancy-group-node-name>node1</redundancy-group-node-name><redundancy-group-node-priority>100</redundancy-group-node-priority>"
       "<redundancy-group-node-status>secondary</redundancy-group-node-status></redundancy-group-node>"
       "<redundancy-group-node><redundancy-group-node-name>\nnode0\n</redundancy-group-node-name><redundancy-group-node-priority>200</redundancy-group-node-priority>"
       "<redundancy-group-node-status> primary </redundancy-group-node-status></redundancy-group-node>",
       "junos.redundancyGroup/1", 200, 100, "primary", "secondary", true},
      {"other names skipped",
       "<redundancy-group-id>2</redundancy-group-id><preempt>Yes</preempt>"
       "<redundancy-group-node><redundancy-group-node-name>Node0</redundancy-group-node-name><redundancy-group-node-priority>1</redundancy-group-node-priority></redundancy-group-node>"
       "<redundancy-group-node><redundancy-group-node-name>node2</redundancy-group-node-name><redundancy-group-node-priority>2</redundancy-group-node-priority></redundancy-group-node>",
       "junos.redundancyGroup/2", 0, 0, "", "", false},
      {"later node0 replaces",
       "<redundancy-group-id>3</redundancy-group-id><preempt>no</preempt>"
       "<redundancy-group-node><redundancy-group-node-name>node0</redundancy-group-node-name><redundancy-group-node-priority>1</redundancy-group-node-priority>"
       "<redundancy-group-node-status>a</redundancy-group-node-status></redundancy-group-node>"
       "<redundancy-group-node><redundancy-group-node-name>node0</redundancy-group-node-name><redundancy-group-node-priority>9</redundancy-group-node-priority>"
       "<redundancy-group-node-status>b</redundancy-group-node-status></redundancy-group-node>",
       "junos.redundancyGroup/3", 9, 0, "b", "", false},
      {"no nodes, unreadable id",
       "<redundancy-group-id>rg</redundancy-group-id><preempt>true</preempt>",
       "junos.redundancyGroup/0", 0, 0, "", "", false},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-chassis-cluster-information/>",
                 Cluster("<redundancy-group>" + c.group + "</redundancy-group>"));
    auto r = redundancyGroups(ctx);
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->size(), 1u) << c.what;
    auto g = AsInstance((*r)[0]);
    // An id that is not a number reads as 0, as with "rg" in the last case.
    EXPECT_EQ(g->id, c.id) << c.what;
    EXPECT_EQ(g->I("node0Priority"), c.p0) << c.what;
    EXPECT_EQ(g->I("node1Priority"), c.p1) << c.what;
    EXPECT_EQ(g->S("node0Status"), c.s0) << c.what;
    EXPECT_EQ(g->S("node1Status"), c.s1) << c.what;
    // Only "yes" counts, after trimming; "Yes" and "true" both give false.
    EXPECT_EQ(g->B("preempt"), c.preempt) << c.what;
  }
}

// Neither x nor y is a number, so both groups get id 0. Their other values differ, so the second
// is kept with "#2" and its own failover count.
TEST(RedundancyGroups, CountsAndDuplicates) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-chassis-cluster-information/>",
      Cluster(
          "<redundancy-group><redundancy-group-id>x</redundancy-group-id><failover-count>\n3\n</failover-count>"
          "<redundancy-group-status>up</redundancy-group-status><monitored-objects-count>4</monitored-objects-count></redundancy-group>"
          "<redundancy-group><redundancy-group-id>y</redundancy-group-id><failover-count>7</failover-count></redundancy-group>"));
  auto r = redundancyGroups(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r),
            (std::vector<std::string>{"junos.redundancyGroup/0", "junos.redundancyGroup/0#2"}));
  EXPECT_EQ(AsInstance((*r)[1])->I("failoverCount"), 7);
  auto g = AsInstance((*r)[0]);
  // The count is trimmed before it is parsed; the line breaks around the 3 would otherwise matter.
  EXPECT_EQ(g->I("failoverCount"), 3);
  EXPECT_EQ(g->I("monitoredObjectCount"), 4);
  EXPECT_EQ(g->S("status"), "up");
}

// What real devices answer: the information request lists its groups in another shape, and the
// status request holds the fields as flat runs of siblings, one run per node.
const char* kClusterInformation =
    "<chassis-cluster-information xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
    "<chassis-cluster-redundancy-group-information>\n<redundancy-group-list>\n"
    "<redundancy-group-id>0</redundancy-group-id>\n</redundancy-group-list>\n"
    "</chassis-cluster-redundancy-group-information>\n</chassis-cluster-information>\n";

// Wraps groups as the status request returns them. The cluster id stands beside the groups and is
// not one of them.
std::string Status(const std::string& groups) {
  return "<chassis-cluster-status xmlns=\"http://xml.juniper.net/junos/24.4R1/junos-chassis\">\n"
         "<cluster-id>1</cluster-id>\n" +
         groups + "</chassis-cluster-status>\n";
}

// Builds the run of sibling elements for one node. No element encloses the run, so nothing but
// position ties a priority or status to its name.
std::string Device(const std::string& name, const std::string& priority, const std::string& status,
                   const std::string& preempt) {
  return "<device-name>" + name + "</device-name>\n<device-priority>" + priority +
         "</device-priority>\n<redundancy-group-status>" + status +
         "</redundancy-group-status>\n<preempt>" + preempt +
         "</preempt>\n<failover-mode>no</failover-mode>\n<monitor-failures>None</monitor-failures>\n";
}

// All the runs of a group go into one device-stats element, one after the other, and the count has
// a longer element name than in the information reply.
std::string StatusGroup(const std::string& id, const std::string& failovers,
                        const std::string& devices) {
  return "<redundancy-group>\n<cluster-id>1</cluster-id>\n<redundancy-group-id>" + id +
         "</redundancy-group-id>\n<redundancy-group-failover-count>" + failovers +
         "</redundancy-group-failover-count>\n<device-stats>\n" + devices +
         "</device-stats>\n</redundancy-group>\n";
}

// Builds an error reply. The message stands between line breaks, as a device sends it, so the
// collector has to find its text inside white space.
std::string Refusal(const std::string& message) {
  return "<rpc-error>\n<error-type>protocol</error-type>\n<error-tag>operation-failed</error-tag>\n"
         "<error-severity>error</error-severity>\n<error-message>\n" +
         message + "\n</error-message>\n</rpc-error>\n";
}

// The names, priorities and statuses in a group are paired by their position among elements of the
// same kind. In the third case the only priority, 7, follows the name node1 but is the first
// priority, so it goes to node0, the first name.
TEST(RedundancyGroups, FromTheClusterStatus) {
  struct Case {
    std::string what, status;
    std::vector<std::string> ids;
    // These and the following values describe the first group only; further groups are checked by
    // id alone.
    std::int64_t failovers, p0, p1;
    std::string s0, s1, status_text;
    bool preempt;
  } cases[] = {
      {"two nodes",
       Status(StatusGroup("0", "1",
                          Device("node0", "100", "primary", "no") +
                              Device("node1", "1", "secondary", "no")) +
              StatusGroup("1", "3",
                          Device("node0", "0", "secondary", "no") +
                              Device("node1", "255", "primary", "yes"))),
       {"junos.redundancyGroup/0", "junos.redundancyGroup/1"},
       1,
       100,
       1,
       "primary",
       "secondary",
       "primary",
       false},
      {"nodes listed node1 first; status from the first listed",
       Status(StatusGroup(
           "2", " 4 ",
           Device(" node1 ", "50", "primary", "yes") + Device("node0", "60", "secondary", "no"))),
       {"junos.redundancyGroup/2"},
       4,
       60,
       50,
       "secondary",
       "primary",
       "primary",
       true},
      {"a node without priority or status",
       Status("<redundancy-group><redundancy-group-id>5</redundancy-group-id><device-stats>"
              "<device-name>node0</device-name><device-name>node1</device-name>"
              "<device-priority>7</device-priority></device-stats></redundancy-group>"),
       {"junos.redundancyGroup/5"},
       0,
       7,
       0,
       "",
       "",
       "",
       false},
      {"no groups", Status(""), {}, 0, 0, 0, "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    // This reply does list a group id, but not in the form the collector reads groups from, so it
    // has to go on to the status request.
    ctx.RPCReply("<get-chassis-cluster-information/>", kClusterInformation);
    ctx.RPCReply("<get-chassis-cluster-status/>", c.status);
    auto r = redundancyGroups(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    // Both requests are expected once each and in this order, even when the status holds no
    // groups.
    EXPECT_EQ(ctx.sent, (std::vector<std::string>{"<get-chassis-cluster-information/>",
                                                  "<get-chassis-cluster-status/>"}));
    // The ids are settled first, with an assertion that ends the test, because front below needs a
    // list that is not empty.
    ASSERT_EQ(Ids(*r), c.ids);
    if (c.ids.empty()) continue;
    auto g = AsInstance(r->front());
    EXPECT_EQ(g->I("failoverCount"), c.failovers);
    // Nodes are assigned by name, so node1 listed first still gives 60 to node0 and 50 to node1.
    EXPECT_EQ(g->I("node0Priority"), c.p0);
    EXPECT_EQ(g->I("node1Priority"), c.p1);
    EXPECT_EQ(g->S("node0Status"), c.s0);
    EXPECT_EQ(g->S("node1Status"), c.s1);
    // The group's own status is that of the first node listed, which is node1 in the second case,
    // and not that of node0.
    EXPECT_EQ(g->S("status"), c.status_text);
    // In the second case node1 says yes and node0 says no, and the group counts as preempting.
    EXPECT_EQ(g->B("preempt"), c.preempt);
    // The status reply has no count of monitored objects, so the field stays 0.
    EXPECT_EQ(g->I("monitoredObjectCount"), 0);
  }
}

// The status request is sent only if the information reply arrives but holds no readable groups.
// The refusal that says the cluster is not enabled means no groups, on either request; other
// refusals make the field fail and name the request that was refused.
TEST(RedundancyGroups, WhichRequestAnswers) {
  // The form with groups directly under the information element, which settles the matter with one
  // request.
  const std::string part_shape =
      "<chassis-cluster-information><redundancy-group><redundancy-group-id>7</redundancy-group-id>"
      "</redundancy-group></chassis-cluster-information>";
  // A good status reply is registered in two cases that must not use it, so the list of sent
  // requests is what proves that it was not asked for.
  const std::string status = Status(StatusGroup("0", "1", Device("node0", "1", "primary", "no")));
  struct Case {
    std::string what;
    std::optional<std::string> information, status;  // none: not answered (a syntax error)
    // The exact requests in order; a case with one entry also states that the second request must
    // not be sent.
    std::vector<std::string> sent;
    std::vector<std::string> ids;
    // Empty where the collector must succeed, even with no ids. The parse error stops after its
    // colon, because the words that follow come from the XML parser.
    std::string error;
  } cases[] = {
      {"groups in the information reply: no second request",
       part_shape,
       status,
       {"<get-chassis-cluster-information/>"},
       {"junos.redundancyGroup/7"},
       ""},
      {"standalone: not enabled, no error",
       Refusal("Chassis cluster is not enabled."),
       std::nullopt,
       {"<get-chassis-cluster-information/>"},
       {},
       ""},
      {"not enabled on the status request",
       kClusterInformation,
       Refusal("Chassis cluster is not enabled."),
       {"<get-chassis-cluster-information/>", "<get-chassis-cluster-status/>"},
       {},
       ""},
      {"another refusal of the information request fails the field",
       std::nullopt,
       status,
       {"<get-chassis-cluster-information/>"},
       {},
       "get-chassis-cluster-information failed: NETCONF RPC failed: netconf rpc [error] "
       "'\nsyntax error\n'"},
      {"a refused status request fails the field",
       kClusterInformation,
       std::nullopt,
       {"<get-chassis-cluster-information/>", "<get-chassis-cluster-status/>"},
       {},
       "get-chassis-cluster-status failed: NETCONF RPC failed: netconf rpc [error] "
       "'\nsyntax error\n'"},
      {"a status reply that does not decode",
       kClusterInformation,
       std::string("<rpc-reply><chassis-cluster-status></rpc-reply>"),
       {"<get-chassis-cluster-information/>", "<get-chassis-cluster-status/>"},
       {},
       "could not parse chassis cluster status: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    // A request left without a reply gets the syntax error whose text appears in the expected
    // messages.
    if (c.information) ctx.RPCReply("<get-chassis-cluster-information/>", *c.information);
    // A whole reply as the connection hands it over stands in for one that does not decode.
    if (c.status && c.status->starts_with("<rpc-reply>")) {
      // RawReply is given a complete rpc-reply, in which the status element is never closed.
      ctx.RawReply("<get-chassis-cluster-status/>", *c.status);
    } else if (c.status) {
      ctx.RPCReply("<get-chassis-cluster-status/>", *c.status);
    }
    auto r = redundancyGroups(ctx);
    // Checked before the outcome, so a failing case still shows which requests were sent.
    EXPECT_EQ(ctx.sent, c.sent);
    ExpectOutcome(r, c.ids, c.error);
  }
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
