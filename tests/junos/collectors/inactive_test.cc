// Deactivated statements through the configuration collectors: Junos keeps a statement that is
// deactivated in the committed configuration and marks it inactive="inactive"; it and everything
// inside it are not in effect. protect="protect" and junos:comment annotations change nothing.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// The junos prefix is used on the root without being declared in this text, and the telnet case's
// junos:comment uses it as well. The fragment goes in unescaped, so each case supplies markup
// ready to parse.
std::string Cfg(const std::string& inner) {
  return "<configuration xmlns=\"http://xml.juniper.net/xnm/1.1/xnm\" "
         "junos:commit-user=\"admin\">\n" +
         inner + "\n</configuration>";
}

// The separator goes in only once there is text before it: two ids give "a | b", and an empty list
// gives "", which is what the deactivated LAG case expects.
std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : " | ") + t;
  return out;
}

// What a case reads of its collector's result, as one text.
using Reading = std::function<std::string(DeviceContext&)>;

// Adapts a collector that takes only the context into a Reading. A failure becomes text too, so a
// case that goes wrong shows the collector's message in the mismatch instead of reading a result
// that holds no list.
Reading IdsOf(Result<ResourceList> (*collector)(const Context&)) {
  return [collector](DeviceContext& ctx) {
    auto r = collector(ctx);
    return r ? Join(Ids(*r)) : "error: " + r.error().Message();
  };
}

// A list field of the first instance.
Reading ListOf(Result<ResourceList> (*collector)(const Context&), std::string field) {
  // The collector and the field name are captured by value because the Reading is stored in the
  // case table and runs long after this call has returned.
  return [collector, field](DeviceContext& ctx) {
    auto r = collector(ctx);
    if (!r) return "error: " + r.error().Message();
    // An empty list has no front() to read. Its own text also keeps "no instance" apart from an
    // instance whose field is empty, which Join gives as "".
    return r->empty() ? std::string("no instance") : Join(AsInstance(r->front())->L(field));
  };
}

// A row gives the filter its collector asks for, the configuration sent back, and the text the
// Reading must produce. Where an active sibling stands next to the deactivated statement, the row
// fails both when the inactive one is kept and when too much is dropped. The VLAN row scripts no
// interfaces reply, because vlans() still answers when that second request gets nothing.
TEST(InactiveStatements, AreAbsentForEveryConfigurationCollector) {
  struct Case {
    std::string what, filter, config;
    Reading read;
    std::string want;
  } cases[] = {
      {"a deactivated super-user account",
       "<configuration><system><login/></system></configuration>",
       "<system><login><user inactive=\"inactive\"><name>remote</name><uid>2001</uid>"
       "<class>super-user</class><authentication><encrypted-password>$6$x</encrypted-password>"
       "</authentication></user><user protect=\"protect\"><name>admin</name><uid>2000</uid>"
       "<class>super-user</class></user></login></system>",
       IdsOf(users), "junos.user/admin"},
      {"a syslog host", "<configuration><system><syslog/></system></configuration>",
       "<system><syslog><host inactive=\"inactive\"><name>172.30.189.14</name><contents>"
       "<name>any</name><any/></contents></host><host><name>10.0.0.5</name><contents>"
       "<name>authorization</name><info/></contents></host></syslog></system>",
       IdsOf(syslogHosts), "junos.syslogHost/10.0.0.5/authorization/info"},
      {"an SNMP community", "<configuration><snmp/></configuration>",
       "<snmp><community inactive=\"inactive\"><name>public</name><authorization>read-write"
       "</authorization></community><community><name>monitor</name><authorization>read-only"
       "</authorization></community></snmp>",
       IdsOf(snmpCommunities), "junos.snmpCommunity/monitor"},
      {"an SNMP client of an active community", "<configuration><snmp/></configuration>",
       "<snmp><community><name>monitor</name><clients><name>172.30.0.0/16</name></clients>"
       "<clients inactive=\"inactive\"><name>0.0.0.0/0</name></clients></community></snmp>",
       ListOf(snmpCommunities, "clients"), "172.30.0.0/16"},
      {"a telnet service", "<configuration><system><services/></system></configuration>",
       "<system><services><ssh><root-login>deny</root-login></ssh>"
       "<junos:comment>/* lab only */</junos:comment><telnet inactive=\"inactive\"/>"
       "<netconf><ssh/></netconf></services></system>",
       IdsOf(services), "junos.service/ssh | junos.service/netconf"},
      {"a LAG member's bundle", "<configuration><interfaces/></configuration>",
       "<interfaces><interface><name>ge-0/0/0</name><ether-options><ieee-802.3ad><bundle>ae1"
       "</bundle></ieee-802.3ad></ether-options></interface><interface><name>ge-0/0/1</name>"
       "<ether-options><ieee-802.3ad inactive=\"inactive\"><bundle>ae1</bundle></ieee-802.3ad>"
       "</ether-options></interface><interface><name>ae1</name><aggregated-ether-options><lacp>"
       "<active/></lacp></aggregated-ether-options></interface></interfaces>",
       ListOf(lags, "members"), "ge-0/0/0"},
      {"a deactivated LAG", "<configuration><interfaces/></configuration>",
       "<interfaces><interface inactive=\"inactive\"><name>ae2</name></interface></interfaces>",
       IdsOf(lags), ""},
      {"a VLAN", "<configuration><vlans/></configuration>",
       "<vlans><vlan inactive=\"inactive\"><name>old</name><vlan-id>99</vlan-id></vlan><vlan>"
       "<name>office</name><vlan-id>100</vlan-id></vlan></vlans>",
       IdsOf(vlans), "junos.vlan/office"},
      {"a permit policy", "<configuration><security><policies/></security></configuration>",
       "<security><policies><policy><from-zone-name>untrust</from-zone-name><to-zone-name>trust"
       "</to-zone-name><policy inactive=\"inactive\"><name>allow-all</name><match>"
       "<source-address>any</source-address><destination-address>any</destination-address>"
       "<application>any</application></match><then><permit/></then></policy><policy>"
       "<name>deny-rest</name><match><source-address>any</source-address></match><then><deny/>"
       "</then></policy></policy></policies></security>",
       IdsOf(securityPolicies), "junos.securityPolicy/untrust/trust/deny-rest"},
      {"a policy's logging", "<configuration><security><policies/></security></configuration>",
       "<security><policies><policy><from-zone-name>trust</from-zone-name><to-zone-name>untrust"
       "</to-zone-name><policy><name>out</name><then><permit/><log inactive=\"inactive\">"
       "<session-init/></log></then></policy></policy></policies></security>",
       [](DeviceContext& ctx) {
         // The mark is on the log element and not on session-init inside it, so the flag is false
         // only if the whole subtree is left out. The policy itself has to stay.
         auto r = securityPolicies(ctx);
         // A failure and an empty list both read as "none", which matches no wanted text, and
         // front() is not reached in either case.
         if (!r || r->empty()) return std::string("none");
         auto p = AsInstance(r->front());
         // Reading the action as well shows that the permit beside the deactivated log is still in
         // effect.
         return p->S("action") + (p->B("logInit") ? " logged" : " not logged");
       },
       "permit not logged"},
      {"a zone's interface", "<configuration><security><zones/></security></configuration>",
       "<security><zones><security-zone><name>trust</name><interfaces><name>ge-0/0/1.0</name>"
       "</interfaces><interfaces inactive=\"inactive\"><name>ge-0/0/1.1</name>"
       "<host-inbound-traffic><system-services><name>all</name></system-services>"
       "</host-inbound-traffic></interfaces></security-zone></zones></security>",
       [](DeviceContext& ctx) {
         // Two lists of the zone are read together, because a deactivated interfaces entry could
         // leak in two places: its name among the interfaces and its system-services among the
         // zone's host-inbound services.
         auto r = securityZones(ctx);
         if (!r || r->empty()) return std::string("none");
         auto z = AsInstance(r->front());
         // With one interface and no services this gives "ge-0/0/1.0 / ", and the trailing space
         // is part of the wanted text. A leaked service would appear after the slash as "all".
         return Join(z->L("interfaces")) + " / " + Join(z->L("hostInboundServices"));
       },
       "ge-0/0/1.0 / "},
      {"a screen option", "<configuration><security><screen/></security></configuration>",
       "<security><screen><ids-option><name>untrust-screen</name><icmp>"
       "<ping-death inactive=\"inactive\"/></icmp><tcp><land/></tcp></ids-option></screen>"
       "</security>",
       ListOf(screenProfiles, "options"), "tcp-land"},
      {"a firewall term", "<configuration><firewall/></configuration>",
       "<firewall><family><inet><filter><name>protect-re</name><term inactive=\"inactive\">"
       "<name>allow-any</name><then><accept/></then></term><term><name>deny</name><then>"
       "<discard/></then></term></filter></inet></family></firewall>",
       [](DeviceContext& ctx) {
         // terms() needs the filter name and the family besides the context, so it does not fit
         // the function pointer IdsOf takes and has its own lambda. The ids carry both values,
         // with the family first.
         auto r = terms(ctx, "protect-re", "inet");
         return r ? Join(Ids(*r)) : "error: " + r.error().Message();
       },
       "junos.firewallTerm/inet/protect-re/deny"},
  };
  for (const auto& c : cases) {
    // The expectation below is a single line shared by the whole table, so the trace is what names
    // the failing row.
    SCOPED_TRACE(c.what);
    // A new context for each row is needed because rows share filters. The two SNMP rows, for
    // example, script different replies to the same request.
    DeviceContext ctx;
    // The reply is filed under the filter, so this text has to be the one the collector sends.
    // With a different filter the collector would not get the configuration.
    ctx.ConfigReply(c.filter, Cfg(c.config));
    EXPECT_EQ(c.read(ctx), c.want);
  }
}

// The init steps read the configuration the same way as the root fields.
TEST(InactiveStatements, AreAbsentForTheInitSteps) {
  // The inactive name server comes first in the reply, so a reader that simply took the first
  // entry would return the wrong one.
  DeviceContext ctx;
  ctx.ConfigReply(
      "<configuration><system><domain-name/><domain-search/><name-server/></system>"
      "</configuration>",
      Cfg("<system><domain-name>example.net</domain-name><name-server inactive=\"inactive\">"
          "<name>8.8.8.8</name></name-server><name-server><name>10.0.0.53</name></name-server>"
          "</system>"));
  // Nothing is passed in besides the context, so the name servers in the result have to come from
  // the scripted reply.
  auto args = initJunosDns(ctx, {});
  ASSERT_TRUE(args) << args.error().Message();
  const types::ListPtr* l = args->at("nameServers")->Value.If<types::ListPtr>();
  // The first check is that the value holds a list at all, the second that the list pointer is
  // set. Both are fatal because the next lines dereference them.
  ASSERT_TRUE(l != nullptr && *l);
  // One entry is left of the two in the reply. The check is fatal so that index 0 below exists.
  ASSERT_EQ((*l)->size(), 1u);
  EXPECT_EQ((**l)[0].As<std::string>(), "10.0.0.53");
  // The collector runs on the same context and scripted reply as the init step, so the two must
  // agree on which servers are in effect.
  auto d = dns(ctx);
  ASSERT_TRUE(d);
  EXPECT_EQ(AsInstance(*d)->L("nameServers"), (std::vector<std::string>{"10.0.0.53"}));
}

// Operational replies carry no deactivated statements; their elements are read as they come.
TEST(InactiveStatements, OperationalRepliesAreUntouched) {
  // The attribute is planted in an operational reply to show that leaving out inactive elements is
  // bound to configuration replies. If it were done for every reply, this list would come back
  // empty.
  DeviceContext ctx;
  ctx.RPCReply("<get-interface-information/>",
               "<interface-information><physical-interface inactive=\"inactive\"><name>ge-0/0/0"
               "</name></physical-interface></interface-information>");
  auto r = interfaces(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.interface/ge-0/0/0"}));
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
