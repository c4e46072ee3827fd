/*
 * Checks how vlans() and lags() turn configuration replies into instances, including which
 * interfaces belong to a VLAN or a bundle. Small builders make XML fragments, Cfg() wraps them,
 * and ConfigReply() files the text under a filter, which has to happen before the collector runs.
 * vlans() asks for the VLANs first and for the interfaces only if there are some, while lags() is
 * given the interfaces reply alone. Each device state gets its own DeviceContext, so no reply or
 * recorded request carries over.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

constexpr const char* kCfg =
    "<configuration xmlns=\"http://xml.juniper.net/xnm/1.1/xnm\" junos:commit-user=\"admin\">";
// kCfg is only the opening tag, so the closing one is added here. An empty inner text gives a
// configuration with nothing in it, which stands for a device without VLANs or interfaces.
std::string Cfg(const std::string& inner) { return std::string(kCfg) + inner + "</configuration>"; }
// The two filters are used both to file replies and, through ConfigRequest(), to check what was
// sent, so they have to match the collectors' own filters exactly.
constexpr const char* kVlans = "<configuration><vlans/></configuration>";
constexpr const char* kInterfaces = "<configuration><interfaces/></configuration>";

// Two of the three VLANs are called office once the white space is trimmed, and they must stay
// separate instances. No interfaces reply is scripted, so the members come from the VLANs' own
// entries.
TEST(Vlans, FieldsIdsAndDuplicates) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kVlans,
      Cfg("<vlans><vlan><name> office </name><description>staff</description><vlan-id>\n100\n</vlan-id>"
          "<l3-interface> irb.100 </l3-interface><interface><name> ge-0/0/3.0 </name></interface><interface><name>ge-0/0/4.0</name></interface>"
          "</vlan><vlan><name>guest</name><vlan-id>none</vlan-id></vlan><vlan><name>office</name><vlan-id>200</vlan-id></vlan></vlans>"));
  auto r = vlans(ctx);
  ASSERT_TRUE(r);
  // The order is that of the reply. The repeat is detected on the trimmed name and gets "#2", so
  // ids stay unique.
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.vlan/office", "junos.vlan/guest",
                                               "junos.vlan/office#2"}));
  // The second office keeps its own id of 200 and is not merged into the first.
  EXPECT_EQ(AsInstance((*r)[2])->I("vlanId"), 200);
  auto v = AsInstance((*r)[0]);
  EXPECT_EQ(v->I("vlanId"), 100);
  EXPECT_EQ(v->S("description"), "staff");
  EXPECT_EQ(v->S("l3Interface"), "irb.100");
  EXPECT_EQ(v->L("interfaces"), (std::vector<std::string>{"ge-0/0/3.0", "ge-0/0/4.0"}));
  auto g = AsInstance((*r)[1]);
  // The text "none" is not a number and reads as 0, so 0 here means a VLAN without an id.
  EXPECT_EQ(g->I("vlanId"), 0);
  EXPECT_TRUE(g->L("interfaces").empty());
  DeviceContext none;
  none.ConfigReply(kVlans, Cfg(""));
  // An empty configuration gives an empty list and not an error.
  EXPECT_TRUE(vlans(none)->empty());
}

std::string Iface(const std::string& name, const std::string& body = "") {
  return "<interface><name>" + name + "</name>" + body + "</interface>";
}

// A unit of a switch port as ELS switches write it: the VLANs named on the interface.
std::string Port(const std::string& name, const std::vector<std::string>& members,
                 const std::string& unit_attributes = "") {
  // Members go in as written, so a test can pass names, ids, ranges or malformed text, with or
  // without white space around them.
  std::string m;
  for (const auto& v : members) m += "\n<members>" + v + "</members>";
  // The unit is fixed at 0, so the port ge-0/0/6 is expected as the member ge-0/0/6.0. The
  // unit_attributes text follows the tag name directly and must therefore begin with a space.
  return "<interface>\n<name>" + name + "</name>\n<unit" + unit_attributes +
         ">\n<name>0</name>\n<family>\n<ethernet-switching>\n<interface-mode>trunk"
         "</interface-mode>\n<vlan>" +
         m + "\n</vlan>\n</ethernet-switching>\n</family>\n</unit>\n</interface>";
}

// The id is text so that "none" can be given, and extra takes further elements such as the VLAN's
// own interface entries.
std::string Vlan(const std::string& name, const std::string& id, const std::string& extra = "") {
  return "<vlan>\n<name>" + name + "</name>\n<vlan-id>" + id + "</vlan-id>" + extra + "\n</vlan>";
}

// A member on a port may be a VLAN name, an id, a range of ids or "all". The range 100-200 on
// ge-0/0/7 takes in VLAN100 and v150 but not v250, and 1002 finds vlan_1002 by its id.
TEST(Vlans, MembersDeclaredOnTheInterfaces) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kVlans,
      Cfg("<vlans>" + Vlan("VLAN100", "100") + Vlan("v150", "150") + Vlan("v250", "250") +
          Vlan("VLAN300", "300") + Vlan("vlan_1002", "1002") +
          Vlan("office", "none", "<interface><name> ge-0/0/3.0 </name></interface>") + "</vlans>"));
  // ge-0/0/9 names VLAN100 in three ways and must be listed once. On ge-0/0/10 only "office"
  // matches, as the other texts are neither names nor well-formed ids or ranges. The inactive unit
  // of ge-0/0/11 stays out of v150, and the inactive member of ge-0/0/12 out of v250. Unit 5 there
  // has no switching family and joins nothing.
  ctx.ConfigReply(
      kInterfaces,
      Cfg("<interfaces>" + Iface("ge-0/0/0", "<description>uplink</description>") +
          Port("ge-0/0/6", {"VLAN100", "VLAN300"}) + Port("ae0", {"1002"}) +
          Port(" ae1 ", {" 1002 "}) + Port("ge-0/0/7", {"100-200"}) + Port("ge-0/0/8", {"all"}) +
          Port("ge-0/0/9", {"VLAN100", "100", "90-110"}) +
          Port("ge-0/0/10", {"office", "1002-", "-300", "+300", "0300-0300x"}) +
          Port("ge-0/0/11", {"v150"}, " inactive=\"inactive\"") +
          "<interface><name>ge-0/0/12</name><unit><name>0</name><family><ethernet-switching><vlan>"
          "<members inactive=\"inactive\">v250</members><members>VLAN300</members></vlan>"
          "</ethernet-switching></family></unit><unit><name>5</name><family><inet><address><name>"
          "10.0.0.1/24</name></address></inet></family></unit></interface></interfaces>"));
  auto r = vlans(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  std::map<std::string, std::vector<std::string>> got;
  // Keying by name drops the order of the VLANs from the comparison, but the order inside each
  // member list still counts: it follows the interfaces in the reply.
  for (const auto& v : Instances(*r)) got[v->S("name")] = v->L("interfaces");
  std::map<std::string, std::vector<std::string>> want = {
      {"VLAN100", {"ge-0/0/6.0", "ge-0/0/7.0", "ge-0/0/8.0", "ge-0/0/9.0"}},
      {"v150", {"ge-0/0/7.0", "ge-0/0/8.0"}},
      {"v250", {"ge-0/0/8.0"}},
      {"VLAN300", {"ge-0/0/6.0", "ge-0/0/8.0", "ge-0/0/12.0"}},
      {"vlan_1002", {"ae0.0", "ae1.0", "ge-0/0/8.0"}},
      // Its own entries first; no id, so only its name and "all" name it.
      {"office", {"ge-0/0/3.0", "ge-0/0/8.0", "ge-0/0/10.0"}},
  };
  EXPECT_EQ(got, want);
  // The interfaces are asked for once, after the VLANs, however many VLANs there are.
  EXPECT_EQ(ctx.sent,
            (std::vector<std::string>{ConfigRequest(kVlans), ConfigRequest(kInterfaces)}));
}

// The interfaces reply only adds to what the VLANs say themselves. Losing it may cost members but
// must not turn the VLAN list into an error.
TEST(Vlans, InterfacesAreAskedOnlyForVlansAndNeverFailThem) {
  // This VLAN has an interface entry of its own, so the rows with a failed second request can show
  // that it survives.
  const std::string own =
      Cfg("<vlans>" + Vlan("VLAN100", "100", "<interface><name>ge-0/0/1.0</name></interface>") +
          "</vlans>");
  struct Case {
    std::string what, vlans;
    // Prepares the context's answer to the second request. A row that leaves it empty has no reply
    // filed for that request.
    std::function<void(DeviceContext&)> interfaces;
    std::vector<std::string> ids, members;
    std::size_t sent;
  } cases[] = {
      {"no VLANs: no second request",
       Cfg("<vlans/>"),
       [](DeviceContext& c) { c.ConfigReply(kInterfaces, Cfg("<interfaces/>")); },
       {},
       {},
       1},
      {"the request fails",
       own,
       [](DeviceContext& c) { c.FailRequest(ConfigRequest(kInterfaces), "closed"); },
       {"junos.vlan/VLAN100"},
       {"ge-0/0/1.0"},
       2},
      {"the device refuses it",
       own,
       [](DeviceContext&) {},
       {"junos.vlan/VLAN100"},
       {"ge-0/0/1.0"},
       2},
      {"the reply is no XML",
       own,
       [](DeviceContext& c) { c.RawReply(ConfigRequest(kInterfaces), "<rpc-reply><data>"); },
       {"junos.vlan/VLAN100"},
       {"ge-0/0/1.0"},
       2},
      {"an entry of its own is not repeated",
       own,
       [](DeviceContext& c) {
         // ge-0/0/1 becomes ge-0/0/1.0, which the VLAN already lists, so only ge-0/0/2.0 is added
         // behind it.
         c.ConfigReply(kInterfaces, Cfg("<interfaces>" + Port("ge-0/0/1", {"VLAN100"}) +
                                        Port("ge-0/0/2", {"VLAN100"}) + "</interfaces>"));
       },
       {"junos.vlan/VLAN100"},
       {"ge-0/0/1.0", "ge-0/0/2.0"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    ctx.ConfigReply(kVlans, c.vlans);
    c.interfaces(ctx);
    auto r = vlans(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(Ids(*r), c.ids);
    // The row without VLANs has no first instance to read.
    if (!r->empty()) {
      EXPECT_EQ(AsInstance((*r)[0])->L("interfaces"), c.members);
    }
    // A failed or refused request still counts as sent, hence 2. Without VLANs the count stays at
    // 1 although a reply is ready.
    EXPECT_EQ(ctx.sent.size(), c.sent);
  }
}
// The bundle can stand under gigether-options or, as Ether() writes it, under ether-options.
// Having both builders lets a test put the two on one interface.
std::string Gig(const std::string& bundle) {
  return "<gigether-options><ieee-802.3ad><bundle>" + bundle +
         "</bundle></ieee-802.3ad></gigether-options>";
}
std::string Ether(const std::string& bundle) {
  return "<ether-options><ieee-802.3ad><bundle>" + bundle +
         "</bundle></ieee-802.3ad></ether-options>";
}

struct Lag {
  std::vector<std::string> members;
};

// A name that occurs twice keeps only its later instance, so the size of the map counts distinct
// names and not list entries.
std::map<std::string, InstancePtr> ByName(const ResourceList& list) {
  std::map<std::string, InstancePtr> out;
  for (const auto& i : Instances(list)) out[i->S("name")] = i;
  return out;
}

// xe-0/0/3 names ae1 under gigether-options and ae0 under ether-options, and the former wins. On
// xe-0/0/4 the gigether bundle is blank, so the ether one is used.
TEST(Lags, MembersByBundle) {
  DeviceContext ctx;
  ctx.ConfigReply(kInterfaces,
                  Cfg("<interfaces>" + Iface("ae0") + Iface("ae1") + Iface("ge-0/0/0", Gig("ae0")) +
                      Iface("ge-0/0/1", Gig(" ae0 ")) + Iface("xe-0/0/2", Ether("ae1")) +
                      Iface("xe-0/0/3", Gig("ae1") + Ether("ae0")) +
                      Iface("xe-0/0/4", Gig("  ") + Ether("ae1")) + Iface("ge-0/0/9", Gig("ae7")) +
                      "</interfaces>"));
  auto r = lags(ctx);
  ASSERT_TRUE(r);
  auto lags = ByName(*r);  // the order is not part of the answer
  // ge-0/0/9 points at ae7, which is not configured as an interface, and that alone must not
  // create a third LAG.
  ASSERT_EQ(lags.size(), 2u);
  EXPECT_EQ(lags["ae0"]->L("members"), (std::vector<std::string>{"ge-0/0/0", "ge-0/0/1"}));
  EXPECT_EQ(lags["ae0"]->I("memberCount"), 2);
  EXPECT_EQ(lags["ae1"]->L("members"),
            (std::vector<std::string>{"xe-0/0/2", "xe-0/0/3", "xe-0/0/4"}));
  EXPECT_EQ(lags["ae1"]->I("memberCount"), 3);
  EXPECT_EQ(lags["ae0"]->id, "junos.lag/ae0");
}

TEST(Lags, WhichNamesAreAggregated) {
  DeviceContext ctx;
  ctx.ConfigReply(kInterfaces,
                  Cfg("<interfaces>" + Iface("ae") + Iface("aex") + Iface("AE0") + Iface("ae-1") +
                      Iface("\n ae0 \n") + Iface("ae12") + Iface("ae0x") + "</interfaces>"));
  auto r = lags(ctx);
  ASSERT_TRUE(r);
  auto lags = ByName(*r);
  std::vector<std::string> names;
  for (const auto& [n, _] : lags) names.push_back(n);
  // The trimmed name needs a lower-case "ae" followed directly by a digit; what comes after the
  // digit is not checked, so ae0x counts. The map sorts as text, which puts ae0x before ae12.
  EXPECT_EQ(names, (std::vector<std::string>{"ae0", "ae0x", "ae12"}));
  // An aggregated interface that no port refers to is still listed, with no members and a count of
  // 0.
  EXPECT_TRUE(lags["ae0"]->L("members").empty());
  EXPECT_EQ(lags["ae0"]->I("memberCount"), 0);
}

// Passive LACP also sets lacpActive, while a periodic setting alone leaves it false. Options that
// are absent read as empty text or 0.
TEST(Lags, LacpAndOptions) {
  struct Case {
    std::string what, options;
    bool active;
    std::string interval, speed;
    std::int64_t min_links;
  } cases[] = {
      {"active",
       "<aggregated-ether-options><lacp><active/><periodic> fast </periodic></lacp><minimum-links>2</minimum-links>"
       "<link-speed>10g</link-speed></aggregated-ether-options>",
       true, "fast", "10g", 2},
      {"passive only",
       "<aggregated-ether-options><lacp><passive/></lacp></aggregated-ether-options>", true, "", "",
       0},
      {"periodic only",
       "<aggregated-ether-options><lacp><periodic>slow</periodic></lacp></aggregated-ether-options>",
       false, "slow", "", 0},
      {"no options", "", false, "", "", 0},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.ConfigReply(kInterfaces, Cfg("<interfaces>" +
                                     Iface("ae0", "<description> core </description>" + c.options) +
                                     "</interfaces>"));
    auto r = lags(ctx);
    ASSERT_TRUE(r) << c.what;
    auto l = AsInstance(r->at(0));
    EXPECT_EQ(l->B("lacpActive"), c.active) << c.what;
    EXPECT_EQ(l->S("lacpInterval"), c.interval) << c.what;
    EXPECT_EQ(l->S("linkSpeed"), c.speed) << c.what;
    EXPECT_EQ(l->I("minimumLinks"), c.min_links) << c.what;
    EXPECT_EQ(l->S("description"), "core");
  }
}

// Both names are ae0 after trimming. Here the later entry replaces the earlier one, unlike in
// vlans(), which keeps both and numbers the second.
TEST(Lags, LaterAggregatedInterfaceWins) {
  DeviceContext ctx;
  ctx.ConfigReply(kInterfaces,
                  Cfg("<interfaces>" + Iface("ae0", "<description>old</description>") +
                      Iface(" ae0", "<description>new</description>") + "</interfaces>"));
  auto r = lags(ctx);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(AsInstance((*r)[0])->S("description"), "new");
  DeviceContext none;
  none.ConfigReply(kInterfaces, Cfg(""));
  EXPECT_TRUE(lags(none)->empty());
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
