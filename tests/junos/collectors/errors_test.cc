// Every collector and init step: the exact texts of a failed request and of a reply that does
// not decode, and creation errors passed on unchanged.
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "junos/collectors/engine.h"
#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// Ties one collector or init step to its request and its expected errors, so that a test can run
// the whole table in one loop.
struct Row {
  // Beyond labelling failures, the name steers CreationFailurePassesThrough: a name starting with
  // "init" is skipped and "terms" gets its own call, so renaming a row can change what is tested.
  std::string name;
  std::string request;  // as inside <rpc>
  // Runs the collector; the error text, or "" on success.
  std::function<std::string(DeviceContext&)> run;
  std::string failed;    // context of a request failure; "" = unchanged
  std::string unparsed;  // context of a decoding failure; "" = unchanged
};

// Reduces lists, single resources and init arguments to one comparable string. Success and an
// empty message look the same here, so an expected "" stands for success.
template <class T>
std::string ErrorOf(const Result<T>& r) {
  return r ? std::string() : r.error().Message();
}

// The function pointer is captured by value, so the row stays usable after this call returns.
Row List(std::string name, std::string request, Result<ResourceList> (*fn)(const Context&),
         std::string failed, std::string unparsed) {
  return {std::move(name), std::move(request), [fn](DeviceContext& c) { return ErrorOf(fn(c)); },
          std::move(failed), std::move(unparsed)};
}
// Works as List does, for collectors that give a single resource.
Row One(std::string name, std::string request, Result<ResourcePtr> (*fn)(const Context&),
        std::string failed, std::string unparsed) {
  return {std::move(name), std::move(request), [fn](DeviceContext& c) { return ErrorOf(fn(c)); },
          std::move(failed), std::move(unparsed)};
}
// Runs the step with no arguments given. Both contexts are empty because an init step passes the
// cause on without a prefix of its own.
Row Init(std::string name, std::string request,
         Result<types::Args> (*fn)(const Context&, types::Args)) {
  return {std::move(name), std::move(request),
          [fn](DeviceContext& c) { return ErrorOf(fn(c, {})); }, "", ""};
}

std::string Cfg(const char* filter) { return ConfigRequest(filter); }

std::vector<Row> Rows() {
  // Requests may repeat: chassis, items and initJunosChassis read the same inventory, and dns
  // shares its filter with initJunosDns. The terms row is written out because its function also
  // takes a filter name and a family, which do not fit List.
  return {
      List("interfaces", "<get-interface-information/>", interfaces,
           "get-interface-information failed", "could not parse interface information"),
      List("routingEngines", "<get-route-engine-information/>", routingEngines,
           "get-route-engine-information failed", "could not parse routing engine information"),
      List("alarms", "<get-system-alarm-information/>", alarms,
           "get-system-alarm-information failed", "could not parse alarm information"),
      List("certificates", "<get-pki-local-certificate/>", certificates,
           "get-pki-local-certificate failed", "could not parse certificate information"),
      One("chassis", "<get-chassis-inventory/>", chassis, "get-chassis-inventory failed",
          "could not parse chassis inventory"),
      List("items", "<get-chassis-inventory/>", items, "get-chassis-inventory failed",
           "could not parse chassis inventory"),
      List("chassisEnvironment", "<get-environment-information/>", chassisEnvironment,
           "get-environment-information failed", "could not parse environment information"),
      List("redundancyGroups", "<get-chassis-cluster-information/>", redundancyGroups,
           "get-chassis-cluster-information failed", "could not parse chassis cluster information"),
      List("vlans", Cfg("<configuration><vlans/></configuration>"), vlans, "get VLAN config failed",
           "could not parse VLAN config"),
      List("lags", Cfg("<configuration><interfaces/></configuration>"), lags,
           "get interfaces config failed", "could not parse interfaces config"),
      List("routes", "<get-route-information/>", routes, "get-route-information failed",
           "could not parse route information"),
      List("bgpNeighbors", "<get-bgp-neighbor-information/>", bgpNeighbors,
           "get-bgp-neighbor-information failed", "could not parse BGP neighbor information"),
      List("ospfNeighbors",
           "<get-ospf-neighbor-information><detail/></get-ospf-neighbor-information>",
           ospfNeighbors, "get-ospf-neighbor-information failed",
           "could not parse OSPF neighbor information"),
      List("securityPolicies",
           Cfg("<configuration><security><policies/></security></configuration>"), securityPolicies,
           "get security policies config failed", "could not parse security policies"),
      List("securityZones", Cfg("<configuration><security><zones/></security></configuration>"),
           securityZones, "get security zones config failed", "could not parse security zones"),
      List("natRules", Cfg("<configuration><security><nat/></security></configuration>"), natRules,
           "get NAT config failed", "could not parse NAT config"),
      List("ipsecSecurityAssociations", "<get-ipsec-security-associations-information/>",
           ipsecSecurityAssociations, "get-ipsec-security-associations-information failed",
           "could not parse IPsec SA information"),
      List("screenProfiles", Cfg("<configuration><security><screen/></security></configuration>"),
           screenProfiles, "get screen config failed", "could not parse screen config"),
      List("firewallFilters", Cfg("<configuration><firewall/></configuration>"), firewallFilters,
           "get firewall config failed", "could not parse firewall config"),
      {"terms", Cfg("<configuration><firewall/></configuration>"),
       [](DeviceContext& c) { return ErrorOf(terms(c, "f1", "inet")); },
       "get firewall config failed", "could not parse firewall config"},
      List("users", Cfg("<configuration><system><login/></system></configuration>"), users,
           "get login config failed", "could not parse login config"),
      List("loginClasses",
           Cfg("<configuration><system><login><class/></login></system></configuration>"),
           loginClasses, "get login class config failed", "could not parse login class config"),
      List("ntpPeers", "<get-ntp-associations-information/>", ntpPeers,
           "get-ntp-associations-information failed", "could not parse NTP associations"),
      List("syslogHosts", Cfg("<configuration><system><syslog/></system></configuration>"),
           syslogHosts, "get syslog config failed", "could not parse syslog config"),
      List("snmpCommunities", Cfg("<configuration><snmp/></configuration>"), snmpCommunities,
           "get SNMP config failed", "could not parse SNMP config"),
      One("dns",
          Cfg("<configuration><system><domain-name/><domain-search/><name-server/></system></configuration>"),
          dns, "get DNS config failed", "could not parse DNS config"),
      List("licenses", "<get-license-information/>", licenses, "get-license-information failed",
           "could not parse license information"),
      One("sshConfig",
          Cfg("<configuration><system><services><ssh/></services></system></configuration>"),
          sshConfig, "get SSH config failed", "could not parse SSH config"),
      List("services", Cfg("<configuration><system><services/></system></configuration>"), services,
           "get services config failed", "could not parse services config"),
      Init("initJunosChassis", "<get-chassis-inventory/>", initJunosChassis),
      Init(
          "initJunosDns",
          Cfg("<configuration><system><domain-name/><domain-search/><name-server/></system></configuration>"),
          initJunosDns),
      Init("initJunosSshConfig",
           Cfg("<configuration><system><services><ssh/></services></system></configuration>"),
           initJunosSshConfig),
  };
}

// For the chassis row, "get-chassis-inventory failed" and "NETCONF RPC failed: device gone" join
// to "get-chassis-inventory failed: NETCONF RPC failed: device gone". An empty context adds
// nothing, not even the colon.
std::string WithContext(const std::string& context, const std::string& cause) {
  return context.empty() ? cause : context + ": " + cause;
}

TEST(CollectorErrors, RequestFailure) {
  for (const auto& row : Rows()) {
    DeviceContext ctx;
    ctx.FailRequest(row.request, "device gone");
    // The wording of the cause depends on the kind of request, so the row's request decides which
    // text is expected.
    bool config = row.request.starts_with("<get-config>");
    std::string cause =
        std::string(config ? "NETCONF get-config failed" : "NETCONF RPC failed") + ": device gone";
    EXPECT_EQ(row.run(ctx), WithContext(row.failed, cause)) << row.name;
    // Exactly one request may go out. This also holds for ipsecSecurityAssociations, which has a
    // second request to try but must not use it after a failure of this kind.
    EXPECT_EQ(ctx.sent, std::vector<std::string>{row.request}) << row.name;
    EXPECT_TRUE(ctx.created_names.empty()) << row.name;
  }
}

TEST(CollectorErrors, DecodeFailure) {
  // The x element is still open when configuration closes, so the tags do not match and decoding
  // has to fail.
  const std::string malformed = "<rpc-reply><configuration><x></configuration></rpc-reply>";
  // Decoding the same text directly supplies the expected message, so the parser's wording is not
  // repeated here. This works only while the message for mismatched tags does not depend on the
  // record type being decoded.
  auto cause = xml::Record<engine::Named>().Decode(malformed);
  ASSERT_FALSE(cause);
  for (const auto& row : Rows()) {
    DeviceContext ctx;
    ctx.RawReply(row.request, malformed);
    EXPECT_EQ(row.run(ctx), WithContext(row.unparsed, cause.error().Message())) << row.name;
    EXPECT_TRUE(ctx.created_names.empty()) << row.name;
  }
}

// A device that will not run a command answers in text; an operational collector fails with
// that text, any other text is an answer, and configuration replies are never read so.
TEST(CollectorErrors, RefusalInText) {
  // The line breaks around the sentence matter: the expected cause below has them trimmed.
  const std::string refusal =
      "<output>\nAborted! This command can only be used on the master routing engine.\n</output>\n";
  const std::string cause =
      "device answered with text: Aborted! This command can only be used on the master routing "
      "engine.";
  for (const auto& row : Rows()) {
    bool config = row.request.starts_with("<get-config>");
    DeviceContext refused;
    refused.Reply(row.request, refusal);
    // Configuration rows succeed even with this text. For initJunosChassis the failed context is
    // empty, so the cause is expected alone.
    EXPECT_EQ(row.run(refused), config ? "" : WithContext(row.failed, cause)) << row.name;
    // An operational collector must not have created anything from a refusal. A configuration
    // collector may still create a resource from such an answer, so it is exempt.
    EXPECT_TRUE(refused.created_names.empty() || config) << row.name;
    DeviceContext not_running;
    not_running.Reply(row.request, "<output>OSPF instance is not running</output>\n");
    // Without groups in the answer the cluster's status is asked too.
    not_running.Reply("<get-chassis-cluster-status/>", "<output>none</output>\n");
    EXPECT_EQ(row.run(not_running), "") << row.name;
  }
}

TEST(CollectorErrors, WhatIsARefusalInText) {
  const std::string inventory =
      "<chassis-inventory xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-chassis\"><chassis>"
      "<serial-number>JN11</serial-number><description>MX480</description></chassis>"
      "</chassis-inventory>\n";
  // Wraps a body as the reply of one routing engine, so that cases can mix nodes that answered
  // with nodes that refused.
  auto node = [](const std::string& name, const std::string& body) {
    return "<multi-routing-engine-item><re-name>" + name + "</re-name>" + body +
           "</multi-routing-engine-item>";
  };
  // The text grows to 7 + 150 * 2 = 307 bytes, and its two-byte characters end at odd offsets: 9,
  // 11 and so on. The last end within 200 bytes is 199, which is why the expected text is cut
  // there.
  std::string long_text = "error: ";
  for (int i = 0; i < 150; ++i) long_text += "\xc3\xa9";  // 2 bytes each
  // In the last case "error: " and 190 letters make 197 bytes. The next control character is shown
  // as four characters, which would reach 201, so it is left out whole and the mark follows.
  struct Case {
    std::string what, body;
    std::string error;   // after "device answered with text: "; empty: an answer
    std::string serial;  // of the chassis when it is an answer
  } cases[] = {
      {"aborted",
       "<output>Aborted! This command can only be used on the master routing engine.</output>",
       "Aborted! This command can only be used on the master routing engine.", ""},
      {"an error, trimmed", "<output>\n error: the chassis subsystem is not running \n</output>",
       "error: the chassis subsystem is not running", ""},
      {"other text is an answer", "<output>Chassis inventory is not available</output>", "", ""},
      {"starts so only in another case", "<output>Error: x</output>", "", ""},
      {"not at the start", "<output>warning: error: x</output>", "", ""},
      {"the element beside the text", inventory + "<output>error: partial</output>", "", "JN11"},
      {"the text beside the element", "<output>Aborted!</output>" + inventory, "", "JN11"},
      {"any of several texts", "<output>note</output><output>error: second</output>",
       "error: second", ""},
      {"every node refused",
       "<multi-routing-engine-results>" + node("member0", "<output>error: no</output>") +
           node("member1", "<output>error: no either</output>") + "</multi-routing-engine-results>",
       "error: no", ""},
      {"one node answered",
       "<multi-routing-engine-results>" + node("re0", inventory) +
           node("re1", "<output>Aborted! master only</output>") + "</multi-routing-engine-results>",
       "", "JN11"},
      {"controls escaped", "<output>error: bad&#x9b;31m\x7f</output>", "error: bad\\u009b31m\\x7f",
       ""},
      // The last whole character within 200 bytes, then the cut's mark.
      {"cut at 200 bytes between characters", "<output>" + long_text + "</output>",
       long_text.substr(0, 199) + "\u2026", ""},
      // An escape that would pass the 200 bytes is not split.
      {"escapes count as shown", "<output>error: " + std::string(190, 'x') + "\x7f\x7f</output>",
       "error: " + std::string(190, 'x') + "\u2026", ""},
  };
  // With several nodes one real answer is enough: re0 has an inventory, so the text from re1 is
  // ignored. When member0 and member1 both refuse, the first text is reported.
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-chassis-inventory/>", c.body);
    auto r = chassis(ctx);
    auto init = initJunosChassis(ctx, {});
    auto modules = items(ctx);  // read per node
    // A plain text answer still yields a chassis, only with an empty serial number, so r is
    // dereferenced even for cases without an inventory.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().Message();
      EXPECT_EQ(AsInstance(*r)->S("serialNumber"), c.serial) << c.what;
      EXPECT_TRUE(init) << c.what;
      EXPECT_TRUE(modules) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Message(),
              "get-chassis-inventory failed: device answered with text: " + c.error)
        << c.what;
    ASSERT_FALSE(modules) << c.what;
    // items reads node by node but must report the same text as chassis, context included.
    EXPECT_EQ(modules.error().Message(), r.error().Message()) << c.what;
    ASSERT_FALSE(init) << c.what;
    EXPECT_EQ(init.error().Message(), "device answered with text: " + c.error) << c.what;
  }
}

// A reply too deep to be a device's is refused before anything is built from it.
TEST(CollectorErrors, HostileNestingIsADecodeFailure) {
  // Three elements are open before the first loop and 400 more after it, so the depth of 403 is
  // well past the limit of 256 named in the error.
  std::string deep = "<chassis-inventory><chassis><chassis-module><name>m</name>";
  for (int i = 0; i < 400; ++i) deep += "<chassis-sub-module><name>s</name>";
  // Each opened element is closed again, so the document is well formed and only its depth can
  // make it fail.
  for (int i = 0; i < 400; ++i) deep += "</chassis-sub-module>";
  deep += "</chassis-module></chassis></chassis-inventory>\n";
  DeviceContext ctx;
  ctx.RPCReply("<get-chassis-inventory/>", deep);
  auto r = items(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "could not parse chassis inventory: XML nesting deeper than 256 elements");
  EXPECT_TRUE(ctx.created_names.empty());
}

// A creation error ends the collector with that error; what was created before stays created.
TEST(CollectorErrors, CreationFailurePassesThrough) {
  for (const auto& row : Rows()) {
    // Init steps return arguments instead of a resource, so this check of creation errors leaves
    // them out.
    if (row.name.starts_with("init")) continue;
    // Sample data lets the requests and the decoding succeed, so that the collector gets as far as
    // creating a resource.
    DeviceContext ctx = DeviceContext::SampleData();
    ctx.FailCreation(0, "recording replay failed");
    // The row's own call asks for filter f1, so this one names protect-re, which the sample data
    // must contain for a term to be created at all.
    if (row.name == "terms") {
      EXPECT_EQ(ErrorOf(terms(ctx, "protect-re", "inet")), "recording replay failed");
      continue;
    }
    // Neither of the row's contexts may be added, since a creation error is no failure of the
    // request or the decoding.
    EXPECT_EQ(row.run(ctx), "recording replay failed") << row.name;
  }
  DeviceContext ctx = DeviceContext::SampleData();
  // Creations are counted from 0, so 1 lets the first interface through and fails the second. That
  // leaves exactly one entry in fresh.
  ctx.FailCreation(1, "second fails");
  auto r = interfaces(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "second fails");
  EXPECT_EQ(ctx.fresh.size(), 1u);
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
