/*
 * Checks the collectors for interfaces, routing engines, alarms and the system itself, mostly with
 * small XML replies that differ in one detail. A test registers the reply in a DeviceContext, runs
 * the collector and compares ids and fields, and in places also which instances the context made.
 * Much of the code is about identity: how an id is built from trimmed values, and what happens
 * when two entries of a reply arrive at the same one. The system collector is the exception, as it
 * takes its data from the context's system_info and sends no request.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// Opening tag only; whoever uses it must append the closing interface-information tag.
const char* kIfaceNs =
    "<interface-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-interface\" junos:style=\"normal\">\n";

TEST(Interfaces, PhysicalOnlyTrimmedAndRead) {
  DeviceContext ctx;
  std::string body = kIfaceNs;
  body +=
      "<physical-interface>\n<name>\nge-0/0/0\n</name>\n<admin-status junos:format=\"Enabled\">\nup\n</admin-status>\n"
      "<oper-status>\ndown\n</oper-status>\n<description>\nuplink\n</description>\n<mtu>\n1514\n</mtu>\n"
      "<speed>\n1000mbps\n</speed>\n<link-level-type>\nEthernet\n</link-level-type>\n";
  // The nested units carry their own name, description and mtu. They must neither become instances
  // nor replace the values of the physical interface, whose mtu has to stay 1514 and not turn into
  // 1500.
  for (int i = 0; i < 10; ++i) {
    body += "<logical-interface><name>ge-0/0/0." + std::to_string(i) +
            "</name><description>unit</description><mtu>1500</mtu></logical-interface>\n";
  }
  body +=
      "</physical-interface>\n<physical-interface><name>lo0</name><mtu>Unlimited</mtu></physical-interface>\n";
  body += "</interface-information>\n";
  ctx.RPCReply("<get-interface-information/>", body);
  auto r = interfaces(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  auto list = Instances(*r);
  // This is an ASSERT because the lines below index both entries. Counting the ten units as
  // interfaces would give 12.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->id, "junos.interface/ge-0/0/0");
  // The element text "up" is what counts, not the "Enabled" in its junos:format attribute.
  EXPECT_EQ(list[0]->S("adminStatus"), "up");
  EXPECT_EQ(list[0]->S("operStatus"), "down");
  EXPECT_EQ(list[0]->S("description"), "uplink");
  EXPECT_EQ(list[0]->I("mtu"), 1514);
  EXPECT_EQ(list[0]->S("speed"), "1000mbps");
  EXPECT_EQ(list[0]->S("linkType"), "Ethernet");
  EXPECT_EQ(list[1]->S("name"), "lo0");
  EXPECT_EQ(list[1]->I("mtu"), 0);  // a word where a number belongs
  EXPECT_EQ(list[1]->S("description"), "");
}

TEST(Interfaces, EntriesAndIds) {
  // A reply without entries, or without the expected element at all, is a success with an empty
  // list. An entry without a name is kept, and its id ends at the slash. Entries of several
  // information blocks are joined in document order.
  struct Case {
    std::string what, body;
    std::vector<std::string> ids;
  } cases[] = {
      {"no entries", "<interface-information/>", {}},
      {"no information", "<other/>", {}},
      {"same trimmed name, other values: kept apart",
       "<interface-information><physical-interface><name>xe-0/0/1</name><mtu>9192</mtu></physical-interface>"
       "<physical-interface><name> xe-0/0/1\n</name><mtu>1500</mtu></physical-interface></interface-information>",
       {"junos.interface/xe-0/0/1", "junos.interface/xe-0/0/1#2"}},
      {"without a name",
       "<interface-information><physical-interface/></interface-information>",
       {"junos.interface/"}},
      {"two information blocks add up",
       "<interface-information><physical-interface><name>a</name></physical-interface></interface-information>"
       "<interface-information><physical-interface><name>b</name></physical-interface></interface-information>",
       {"junos.interface/a", "junos.interface/b"}},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-interface-information/>", c.body);
    auto r = interfaces(ctx);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(Ids(*r), c.ids) << c.what;
  }
}

// Entries of one reply that would share an id: those of other values get the id and "#2",
// "#3", ... in document order; entries of equal values are one instance.
TEST(Interfaces, EntriesSharingAnId) {
  // Entries made here carry only a name and an mtu, so for equal trimmed names the mtu alone
  // decides whether two entries are the same instance.
  auto iface = [](const std::string& name, int mtu) {
    return "<physical-interface><name>" + name + "</name><mtu>" + std::to_string(mtu) +
           "</mtu></physical-interface>";
  };
  // In the third case the mtus 1, 2, 3, 2, 1 under the name "a" give a, a#2 and a#3; the fourth
  // entry then finds a#2 again and the fifth finds a, so five entries make three instances. In the
  // last case the real name "a#2" meets an id already held by the second "a" with other values,
  // and so becomes "a#2#2".
  struct Case {
    std::string what, entries;
    std::vector<std::string> ids;   // after "junos.interface/"
    std::vector<std::int64_t> mtu;  // of each listed instance
    std::size_t fresh;              // instances made
  } cases[] = {
      {"equal values: one instance twice", iface("a", 1) + iface(" a\n", 1), {"a", "a"}, {1, 1}, 1},
      {"other values", iface("a", 1) + iface("a", 2), {"a", "a#2"}, {1, 2}, 2},
      {"in document order, a repeat finds its own",
       iface("a", 1) + iface("a", 2) + iface("a", 3) + iface("a", 2) + iface("a", 1),
       {"a", "a#2", "a#3", "a#2", "a"},
       {1, 2, 3, 2, 1},
       3},
      {"apart from other names",
       iface("a", 1) + iface("b", 1) + iface("a", 2),
       {"a", "b", "a#2"},
       {1, 1, 2},
       3},
      {"a name that ends so itself",
       iface("a", 1) + iface("a", 2) + iface("a#2", 3),
       {"a", "a#2", "a#2#2"},
       {1, 2, 3},
       3},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-interface-information/>",
                 "<interface-information>" + c.entries + "</interface-information>");
    auto r = interfaces(ctx);
    ASSERT_TRUE(r) << c.what;
    std::vector<std::string> ids;
    for (const auto& id : c.ids) ids.push_back("junos.interface/" + id);
    EXPECT_EQ(Ids(*r), ids) << c.what;
    auto list = Instances(*r);
    // The bound on c.mtu keeps a wrong number of results from reading past the expected values.
    // ids is indexed by the same i, so a case must list as many ids as mtus.
    for (std::size_t i = 0; i < list.size() && i < c.mtu.size(); ++i) {
      EXPECT_EQ(list[i]->I("mtu"), c.mtu[i]) << c.what << " " << i;
      for (std::size_t j = 0; j < i; ++j) {
        // Equal ids must mean one shared instance, so the handles themselves are compared; equal
        // field values in two separate objects would not be enough.
        if (ids[i] == ids[j]) {
          EXPECT_EQ(list[i], list[j]) << c.what;
        }
      }
    }
    // fresh counts the instances actually made, created_names the creation calls. A repeated entry
    // still goes through creation and gets the existing instance back, so the two numbers differ:
    // 3 against 5 in the longest case.
    EXPECT_EQ(ctx.fresh.size(), c.fresh) << c.what;
    EXPECT_EQ(ctx.created_names.size(), list.size()) << c.what << ": one creation per entry";
  }
}

TEST(RoutingEngines, SlotAndMemoryReadings) {
  // A missing or blank slot falls back to the entry's position in the reply, so a blank one after
  // slot 5 becomes 1. A slot that is a word reads as 0 instead.
  struct Case {
    std::string what, entries;
    std::vector<std::string> ids;
    // These run parallel to ids, because the loop below reads them by the position of the
    // instance.
    std::vector<std::int64_t> slots, total, used;
  } cases[] = {
      {"slot missing at position 1",
       "<route-engine><slot>0</slot></route-engine><route-engine/>",
       {"junos.routingEngine/0", "junos.routingEngine/1"},
       {0, 1},
       {0, 0},
       {0, 0}},
      {"slot of white space at position 1",
       "<route-engine><slot>5</slot></route-engine><route-engine><slot>\n </slot></route-engine>",
       {"junos.routingEngine/5", "junos.routingEngine/1"},
       {5, 1},
       {0, 0},
       {0, 0}},
      {"slot that is a word",
       "<route-engine><slot>re0</slot></route-engine>",
       {"junos.routingEngine/0"},
       {0},
       {0},
       {0}},
      {"no slot at 0 then slot 0, other values: kept apart",
       "<route-engine><model>a</model></route-engine><route-engine><slot>0</slot><model>b</model></route-engine>",
       {"junos.routingEngine/0", "junos.routingEngine/0#2"},
       {0, 0},
       {0, 0},
       {0, 0}},
      {"dram size first",
       "<route-engine><memory-dram-size>4096</memory-dram-size><memory-system-total>8192</memory-system-total>"
       "<memory-buffer-utilization>58</memory-buffer-utilization><memory-system-total-util>12</memory-system-total-util></route-engine>",
       {"junos.routingEngine/0"},
       {0},
       {4096},
       {58}},
      {"dram size absent",
       "<route-engine><memory-system-total>8192</memory-system-total><memory-system-total-util>12</memory-system-total-util></route-engine>",
       {"junos.routingEngine/0"},
       {0},
       {8192},
       {12}},
      {"dram size empty",
       "<route-engine><memory-dram-size></memory-dram-size><memory-system-total>8192</memory-system-total></route-engine>",
       {"junos.routingEngine/0"},
       {0},
       {8192},
       {0}},
      {"dram size only a line break",
       "<route-engine><memory-dram-size>\n</memory-dram-size><memory-system-total>8192</memory-system-total></route-engine>",
       {"junos.routingEngine/0"},
       {0},
       {0},
       {0}},
      {"size with a unit reads its number",
       "<route-engine><memory-dram-size>16359 MB</memory-dram-size></route-engine>",
       {"junos.routingEngine/0"},
       {0},
       {16359},
       {0}},
      {"size without a number",
       "<route-engine><memory-dram-size>MB</memory-dram-size></route-engine>",
       {"junos.routingEngine/0"},
       {0},
       {0},
       {0}},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // The total comes from memory-dram-size, and from memory-system-total only if the first is
    // absent or empty. A lone line break counts as present and reads as 0, so 8192 is not used
    // there. A trailing unit is ignored: "16359 MB" gives 16359. For the used value,
    // memory-buffer-utilization 58 goes before memory-system-total-util 12.
    ctx.RPCReply(
        "<get-route-engine-information/>",
        "<route-engine-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-chassis\">" +
            c.entries + "</route-engine-information>");
    auto r = routingEngines(ctx);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(Ids(*r), c.ids) << c.what;
    auto list = Instances(*r);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]->I("slot"), c.slots[i]) << c.what;
      EXPECT_EQ(list[i]->I("memoryTotal"), c.total[i]) << c.what;
      EXPECT_EQ(list[i]->I("memoryUsed"), c.used[i]) << c.what;
    }
  }
}

// Builds a reply of several members, with a separate route-engine-information block for each. The
// strings in the second part are the inner XML of one route-engine; names and contents go in
// unescaped, so padded or blank names reach the collector as written.
std::string Members(const std::vector<std::pair<std::string, std::vector<std::string>>>& members) {
  std::string out = "<multi-routing-engine-results>\n";
  for (const auto& [name, engines] : members) {
    out += "<multi-routing-engine-item>\n<re-name>" + name +
           "</re-name>\n<route-engine-information "
           "xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-chassis\">\n";
    for (const auto& e : engines) out += "<route-engine>" + e + "</route-engine>\n";
    out += "</route-engine-information>\n</multi-routing-engine-item>\n";
  }
  return out + "</multi-routing-engine-results>\n";
}

// Members of a virtual chassis or a routing matrix, and nodes of a cluster, number their engines
// alike; each engine is known by its member's name and its slot.
TEST(RoutingEngines, MembersNamedInTheId) {
  // Engines with the same slot and model are equal in all their values. In the virtual chassis
  // case only the member name in the id keeps member0/0 apart from member1/0.
  auto slot = [](int n, const std::string& model) {
    return "<slot>" + std::to_string(n) + "</slot><status>OK</status><model>" + model + "</model>";
  };
  // Without a slot the position counts through the whole reply, not within a member, so the only
  // engine of node1 gets slot 1 and the id "node1/1". A blank member name drops out of the id
  // together with its slash; two engines at slot 0 then collide, and the differing models "a" and
  // "b" lead to "0" and "0#2".
  struct Case {
    std::string what, body;
    std::vector<std::string> ids;
    std::vector<std::int64_t> slots;
  } cases[] = {
      {"virtual chassis",
       Members({{"member0", {slot(0, "RE-S-1800x4"), slot(1, "RE-S-1800x4")}},
                {"member1", {slot(0, "RE-S-1800x4"), slot(1, "RE-S-1800x4")}}}),
       {"junos.routingEngine/member0/0", "junos.routingEngine/member0/1",
        "junos.routingEngine/member1/0", "junos.routingEngine/member1/1"},
       {0, 1, 0, 1}},
      {"routing matrix",
       Members({{"scc", {slot(0, "RE-TXP-SFC"), slot(1, "RE-TXP-SFC")}},
                {"lcc0", {slot(0, "RE-TXP-LCC"), slot(1, "RE-TXP-LCC")}},
                {"lcc1", {slot(0, "RE-TXP-LCC"), slot(1, "RE-TXP-LCC")}}}),
       {"junos.routingEngine/scc/0", "junos.routingEngine/scc/1", "junos.routingEngine/lcc0/0",
        "junos.routingEngine/lcc0/1", "junos.routingEngine/lcc1/0", "junos.routingEngine/lcc1/1"},
       {0, 1, 0, 1, 0, 1}},
      {"cluster nodes without slots: the place in the reply",
       Members({{"node0", {"<status>OK</status>"}}, {"node1", {"<status>OK</status>"}}}),
       {"junos.routingEngine/node0/0", "junos.routingEngine/node1/1"},
       {0, 1}},
      {"a padded name is trimmed",
       Members({{"\n member0 \n", {slot(0, "a")}}}),
       {"junos.routingEngine/member0/0"},
       {0}},
      {"items without names: the slot alone, repeats kept apart",
       Members({{"", {slot(0, "a")}}, {" ", {slot(0, "b")}}}),
       {"junos.routingEngine/0", "junos.routingEngine/0#2"},
       {0, 0}},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-route-engine-information/>", c.body);
    auto r = routingEngines(ctx);
    ASSERT_TRUE(r) << c.what << ": " << r.error().Message();
    EXPECT_EQ(Ids(*r), c.ids) << c.what;
    auto list = Instances(*r);
    // Ids are compared with EXPECT, which lets the test go on after a mismatch, so the loop guards
    // against lists of different length.
    for (std::size_t i = 0; i < list.size() && i < c.slots.size(); ++i) {
      EXPECT_EQ(list[i]->I("slot"), c.slots[i]) << c.what;
    }
  }
}

TEST(RoutingEngines, TextsAndCpu) {
  DeviceContext ctx;
  ctx.RPCReply(
      "<get-route-engine-information/>",
      "<route-engine-information><route-engine><slot>\n1\n</slot><model>\nRE-S-1800x4\n</model><status>OK</status>"
      "<temperature junos:celsius=\"43\">43 degrees C / 109 degrees F</temperature><cpu-user> 4 </cpu-user><cpu-system>3</cpu-system>"
      "<up-time junos:seconds=\"1209784\">\n14 days, 24 minutes\n</up-time><last-reboot-reason>0x200:normal shutdown</last-reboot-reason>"
      "<junos-version>21.4R3</junos-version></route-engine></route-engine-information>");
  auto r = routingEngines(ctx);
  ASSERT_TRUE(r);
  auto e = AsInstance(r->at(0));
  EXPECT_EQ(e->id, "junos.routingEngine/1");
  EXPECT_EQ(e->S("model"), "RE-S-1800x4");
  // Temperature and uptime keep the text meant for display; the plain numbers in the junos:celsius
  // and junos:seconds attributes are not used.
  EXPECT_EQ(e->S("temperature"), "43 degrees C / 109 degrees F");
  EXPECT_EQ(e->I("cpuUser"), 4);
  EXPECT_EQ(e->I("cpuSystem"), 3);
  EXPECT_EQ(e->S("uptime"), "14 days, 24 minutes");
  EXPECT_EQ(e->S("lastRebootReason"), "0x200:normal shutdown");
  EXPECT_EQ(e->S("version"), "21.4R3");
}

TEST(Alarms, EntriesAndIds) {
  DeviceContext ctx;
  // The second alarm differs only in a leading space before "Minor" and in lacking the seconds
  // attribute, neither of which counts as a value. The summary's count of 3 does not match the two
  // details on purpose of the result: only alarm-detail elements become instances.
  ctx.RPCReply(
      "<get-system-alarm-information/>",
      "<alarm-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-alarm\"><alarm-summary><active-alarm-count>3</active-alarm-count></alarm-summary>"
      "<alarm-detail><alarm-time junos:seconds=\"1\">\n2024-12-02 06:45:01 UTC\n</alarm-time><alarm-class>Minor</alarm-class>"
      "<alarm-description>Rescue configuration is not set</alarm-description><alarm-type>Configuration</alarm-type></alarm-detail>"
      "<alarm-detail><alarm-time>\n2024-12-02 06:45:01 UTC\n</alarm-time><alarm-class> Minor</alarm-class>"
      "<alarm-description>Rescue configuration is not set</alarm-description><alarm-type>Configuration</alarm-type></alarm-detail>"
      "</alarm-information>");
  auto r = alarms(ctx);
  ASSERT_TRUE(r);
  // The id joins time, class, type and description with slashes, after trimming. Since the
  // remaining values are equal too, the repeat gets no "#2".
  EXPECT_EQ(
      Ids(*r),
      (std::vector<std::string>{
          "junos.alarm/2024-12-02 06:45:01 UTC/Minor/Configuration/Rescue configuration is not set",
          "junos.alarm/2024-12-02 06:45:01 UTC/Minor/Configuration/Rescue configuration is not set"}));
  // Both places in the list hold the same instance, as with equal interfaces.
  EXPECT_EQ((*r)[0], (*r)[1]);
  // A device without alarms still sends a summary, which must lead to an empty list and not to an
  // error.
  DeviceContext empty;
  empty.RPCReply(
      "<get-system-alarm-information/>",
      "<alarm-information><alarm-summary><no-active-alarms/></alarm-summary></alarm-information>");
  auto none = alarms(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(System, FromSystemInformationUntrimmed) {
  // The id uses the serial number, falls back to the host name when the serial is empty, and ends
  // at the slash when both are. Unlike the values read from XML, these are not trimmed: " CZ1 \n"
  // goes into the id with its space and line break.
  struct Case {
    std::string serial, host, id;
  } cases[] = {
      {"CZ4219AF0123", "fw-edge-01", "junos.system/CZ4219AF0123"},
      {"", "fw-edge-01", "junos.system/fw-edge-01"},
      {"", "", "junos.system/"},
      {" CZ1 \n", "h", "junos.system/ CZ1 \n"},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // The values are given by position: model, OS name, version, serial number, host name. The
    // version is padded to show that it too is passed on unchanged.
    ctx.system_info = SystemInformation{"SRX345", "junos", " 21.4R3 ", c.serial, c.host};
    auto r = junosSystem(ctx);
    ASSERT_TRUE(r);
    auto s = AsInstance(*r);
    EXPECT_EQ(s->id, c.id);
    EXPECT_EQ(s->S("version"), " 21.4R3 ");
    EXPECT_EQ(s->S("model"), "SRX345");
    EXPECT_EQ(s->S("osName"), "junos");
    // Everything needed is already in system_info, so the collector must not contact the device.
    EXPECT_TRUE(ctx.sent.empty());
    // Creating by name without arguments gives the same id, so the same cached instance.
    auto args = initJunosSystem(ctx, {});
    ASSERT_TRUE(args);
    // DefaultId derives the id from the arguments alone, so init has to supply the same serial and
    // host name that the collector used.
    EXPECT_EQ(DefaultId("junos.system", *args), c.id);
  }
}

TEST(System, WithoutSystemInformation) {
  DeviceContext ctx;
  auto r = junosSystem(ctx);
  ASSERT_TRUE(r);
  // Missing system information is a successful null result, not an error. The caller has to check
  // for null before unpacking an instance, and nothing has been created through the context.
  EXPECT_EQ(*r, nullptr);
  EXPECT_TRUE(ctx.created_names.empty());
  auto args = initJunosSystem(ctx, {});
  ASSERT_TRUE(args);
  // Init likewise succeeds, but adds no arguments instead of filling in empty ones.
  EXPECT_TRUE(args->empty());
}

TEST(System, InitWithArgumentsReadsNothing) {
  DeviceContext ctx;
  ctx.system_info = SystemInformation{"m", "o", "v", "s", "h"};
  // The given host name "mine" differs from the "h" in system_info, so both overwriting it and
  // adding the other fields to it would break the comparison.
  types::Args given{{"hostname", types::StringData("mine")}};
  auto args = initJunosSystem(ctx, given);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, given);
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
