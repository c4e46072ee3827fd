/*
 * Checks the collectors that turn a Junos configuration or licence reply into SNMP community, DNS,
 * licence, SSH and service instances. A test first registers a canned reply in a DeviceContext
 * under the text of the request, then calls the collector with that context, so the filter and RPC
 * strings here are part of the contract. Results come back as values that convert to false on
 * failure, and are unpacked with Ids, Instances or AsInstance before typed accessors read their
 * fields. The init functions are tested beside the collectors, since they fill in the same fields
 * as arguments.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// Holds only the opening tag; Cfg adds the closing one. The default namespace applies to the
// elements put inside, so collectors have to find them in spite of it.
constexpr const char* kCfg =
    "<configuration xmlns=\"http://xml.juniper.net/xnm/1.1/xnm\" junos:commit-seconds=\"1733210000\">";
// The inner text is inserted without escaping and must be well-formed XML. An empty string gives a
// configuration without children, which stands for a device where the section is not set.
std::string Cfg(const std::string& inner) { return std::string(kCfg) + inner + "</configuration>"; }

// Key for the DNS reply. dns and initJunosDns both run against the reply registered under it, so a
// change to the filter in the collector has to be repeated here.
constexpr const char* kDnsFilter =
    "<configuration><system><domain-name/><domain-search/><name-server/></system></configuration>";
constexpr const char* kSshFilter =
    "<configuration><system><services><ssh/></services></system></configuration>";

// Covers trimming, client lists and repeated names in one reply, then a configuration without any
// snmp element.
TEST(Snmp, Communities) {
  DeviceContext ctx;
  ctx.ConfigReply(
      "<configuration><snmp/></configuration>",
      Cfg("<snmp><location>lab</location><community><name>\n public \n</name><authorization>read-only</authorization>"
          "<clients><name> 172.30.0.0/16 </name></clients><clients>\n<name>0.0.0.0/0</name>\n<restrict/>\n</clients></community>"
          "<community><name>ops</name><authorization>read-write</authorization></community>"
          "<community><name>public</name><authorization>read-write</authorization></community></snmp>"));
  auto r = snmpCommunities(ctx);
  ASSERT_TRUE(r);
  // The first name trims to "public" and so collides with the third community. Their values
  // differ, read-only against read-write, so the later one gets "#2"; "ops" between them keeps its
  // plain id.
  EXPECT_EQ(Ids(*r),
            (std::vector<std::string>{"junos.snmpCommunity/public", "junos.snmpCommunity/ops",
                                      "junos.snmpCommunity/public#2"}));
  auto list = Instances(*r);
  // The usual closing line of a client list refuses everyone else.
  EXPECT_EQ(list[0]->L("clients"),
            (std::vector<std::string>{"172.30.0.0/16", "0.0.0.0/0 restrict"}));
  EXPECT_EQ(list[1]->L("clients"), std::vector<std::string>{});
  EXPECT_EQ(list[0]->S("authorization"), "read-only");
  EXPECT_EQ(list[2]->S("authorization"), "read-write");
  // A missing snmp section is a success with an empty list, not an error.
  DeviceContext none;
  none.ConfigReply("<configuration><snmp/></configuration>", Cfg(""));
  ASSERT_TRUE(snmpCommunities(none));
  EXPECT_TRUE(snmpCommunities(none)->empty());
}

TEST(Dns, FieldsAndInit) {
  DeviceContext ctx;
  // Here domain-search is a repeated element that holds text, while name-server is a repeated
  // element with a name child. The routing-instance beside a name must not end up in the server
  // list.
  ctx.ConfigReply(
      kDnsFilter,
      Cfg("<system><domain-name>\nexample.net\n</domain-name><domain-search> corp.example.net </domain-search>"
          "<domain-search>example.net</domain-search><name-server><name> 192.0.2.53 </name></name-server>"
          "<name-server><name>2001:db8::53</name><routing-instance>mgmt</routing-instance></name-server></system>"));
  auto r = dns(ctx);
  ASSERT_TRUE(r);
  auto d = AsInstance(*r);
  EXPECT_EQ(d->id, "junos.dns");
  EXPECT_EQ(d->S("domain"), "example.net");
  EXPECT_EQ(d->L("search"), (std::vector<std::string>{"corp.example.net", "example.net"}));
  EXPECT_EQ(d->L("nameServers"), (std::vector<std::string>{"192.0.2.53", "2001:db8::53"}));
  // Without given arguments init reads the device and returns three, one for each of the fields
  // checked above.
  auto args = initJunosDns(ctx, {});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->size(), 3u);
  types::Args given{{"domain", types::StringData("mine")}};
  // Earlier calls on this context have already used the device, so the test compares the count
  // before and after instead of expecting zero.
  std::size_t before = ctx.sent.size();
  // One given argument is enough: init returns the arguments unchanged, does not fill in search or
  // nameServers, and sends no request.
  auto kept = initJunosDns(ctx, given);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, given);
  EXPECT_EQ(ctx.sent.size(), before);

  // An empty system element gives an instance with empty fields, so callers cannot tell an unset
  // domain from an empty one.
  DeviceContext empty;
  empty.ConfigReply(kDnsFilter, Cfg("<system/>"));
  auto e = dns(empty);
  ASSERT_TRUE(e);
  EXPECT_EQ(AsInstance(*e)->S("domain"), "");
  EXPECT_TRUE(AsInstance(*e)->L("search").empty());
  EXPECT_TRUE(AsInstance(*e)->L("nameServers").empty());
}

// Entries with the same name differ only by version, because the other values are fixed. That lets
// a test create a name collision with unequal values by passing another version. The spaces around
// the version check that numbers are read from padded text.
std::string LicenseEntry(const std::string& name, const std::string& version = "1") {
  return "<license><name>" + name +
         "</name><license-state>valid</license-state><license-version> " + version +
         " </license-version><serial-number>JUNOS1</serial-number><expiry-date junos:seconds=\"1\">2025-12-01</expiry-date>"
         "<used-count>2</used-count><installed-count>5</installed-count></license>";
}
// A feature has no state, serial number or version, and its counts are named licensed and
// used-licensed. The line breaks around the validity type make a missing trim visible.
std::string FeatureEntry(const std::string& name) {
  return "<feature-summary><name>" + name +
         "</name><description>x</description><licensed>4</licensed><used-licensed>1</used-licensed>"
         "<needed>0</needed><validity-type>\npermanent\n</validity-type></feature-summary>";
}

TEST(Licenses, WhichEntriesCount) {
  // The first source with entries wins and sources are not merged. The order is summary licences,
  // top-level licences, summary features, top-level features. In the second case the summary holds
  // only feature f1, so the top-level t1 and t2 are taken and f1 is dropped.
  struct Case {
    std::string what, body;
    std::vector<std::string> ids;
  } cases[] = {
      {"summary licences win",
       "<license-summary-information><license-information>" + LicenseEntry("s1") +
           "</license-information></license-summary-information>"
           "<license-information>" +
           LicenseEntry("t1") + "</license-information>",
       {"junos.license/s1"}},
      {"summary without licences: top-level ones",
       "<license-summary-information><license-information/><license-usage-summary>" +
           FeatureEntry("f1") +
           "</license-usage-summary></license-summary-information><license-information>" +
           LicenseEntry("t1") + LicenseEntry("t2") + "</license-information>",
       {"junos.license/t1", "junos.license/t2"}},
      {"features when no licence anywhere",
       "<license-usage-summary>" + FeatureEntry("idp-sig") + FeatureEntry("av_key_sophos_engine") +
           "</license-usage-summary>",
       {"junos.license/idp-sig", "junos.license/av_key_sophos_engine"}},
      {"summary features before top-level ones",
       "<license-summary-information><license-usage-summary>" + FeatureEntry("a") +
           "</license-usage-summary></license-summary-information>"
           "<license-usage-summary>" +
           FeatureEntry("b") + "</license-usage-summary>",
       {"junos.license/a"}},
      {"duplicate names, other values",
       "<license-information>" + LicenseEntry("x") + LicenseEntry("x", "2") +
           "</license-information>",
       {"junos.license/x", "junos.license/x#2"}},
      {"nothing", "<license-information/>", {}},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // A body may hold two sibling elements, as in the first case, so it is the content of a reply
    // and not a document with a single root.
    ctx.RPCReply("<get-license-information/>", c.body);
    auto r = licenses(ctx);
    // A failed ASSERT leaves the whole test, so later cases do not run; the label tells which case
    // stopped it.
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(Ids(*r), c.ids) << c.what;
  }
}

TEST(Licenses, Fields) {
  DeviceContext ctx;
  ctx.RPCReply("<get-license-information/>",
               "<license-information>" + LicenseEntry("wf_key", "v2") + "</license-information>");
  auto l = AsInstance(licenses(ctx)->at(0));
  EXPECT_EQ(l->S("state"), "valid");
  EXPECT_EQ(l->I("version"), 0);  // no decimal number
  EXPECT_EQ(l->S("serialNumber"), "JUNOS1");
  // The date comes from the element's text, not from its junos:seconds attribute.
  EXPECT_EQ(l->S("expiryDate"), "2025-12-01");
  EXPECT_EQ(l->I("usedCount"), 2);
  EXPECT_EQ(l->I("installedCount"), 5);
  DeviceContext f;
  f.RPCReply("<get-license-information/>",
             "<license-usage-summary>" + FeatureEntry("idp-sig") + "</license-usage-summary>");
  // Features fill the same fields from other elements: used-licensed 1 becomes usedCount, licensed
  // 4 becomes installedCount, and the trimmed validity type stands in for the expiry date. Fields
  // a feature lacks stay empty or 0.
  auto e = AsInstance(licenses(f)->at(0));
  EXPECT_EQ(e->S("state"), "");
  EXPECT_EQ(e->S("serialNumber"), "");
  EXPECT_EQ(e->I("version"), 0);
  EXPECT_EQ(e->S("expiryDate"), "permanent");
  EXPECT_EQ(e->I("usedCount"), 1);
  EXPECT_EQ(e->I("installedCount"), 4);
}

// Junos 24.4 lists timed features with their end date.
TEST(Licenses, FeatureExpiry) {
  // The validity type is looked at first: "permanent" beats an end date, even 2030-01-01.
  // Otherwise the trimmed end date is used, then the validity type itself, and with neither the
  // field is empty.
  struct Case {
    std::string what, elements, want;
  } cases[] = {
      {"timed: its end date",
       "<validity-type>date-based</validity-type>\n<end-date junos:format=\"2027-05-22\">\n"
       "2027-05-22\n</end-date>",
       "2027-05-22"},
      {"permanent, whatever the date",
       "<validity-type> permanent </validity-type><end-date>"
       "2030-01-01</end-date>",
       "permanent"},
      {"no end date: the validity type", "<validity-type>date-based</validity-type>", "date-based"},
      {"neither", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    ctx.RPCReply("<get-license-information/>",
                 "<license-summary-information>\n<license-usage-summary>\n<feature-summary>\n"
                 "<name>idp-sig</name>\n<licensed>1</licensed>\n<used-licensed>0</used-licensed>\n"
                 "<needed>0</needed>\n" +
                     c.elements +
                     "\n</feature-summary>\n</license-usage-summary>\n"
                     "</license-summary-information>");
    auto r = licenses(ctx);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(AsInstance(r->at(0))->S("expiryDate"), c.want);
  }
}

TEST(SshConfig, HostKeyAlgorithms) {
  // An algorithm can arrive as the name of an empty child element or as the element's text. Names
  // are collected across repeated hostkey-algorithm elements, "no-ssh-dss" keeps its prefix, and
  // line breaks between children add no entries. Text is kept untrimmed, so " ssh-ecdsa " retains
  // its spaces.
  struct Case {
    std::string what, ssh;
    std::vector<std::string> want;
  } cases[] = {
      {"flags named by algorithm, in document order",
       "<hostkey-algorithm>\n<no-ssh-dss/>\n<ssh-ed25519/>\n</hostkey-algorithm>"
       "<hostkey-algorithm><ssh-rsa/></hostkey-algorithm>",
       {"no-ssh-dss", "ssh-ed25519", "ssh-rsa"}},
      {"texts as received", "<hostkey-algorithm> ssh-ecdsa </hostkey-algorithm>", {" ssh-ecdsa "}},
      {"none", "<protocol-version>v2</protocol-version>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    ctx.ConfigReply(kSshFilter,
                    Cfg("<system><services><ssh>" + c.ssh + "</ssh></services></system>"));
    auto r = sshConfig(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(AsInstance(*r)->L("hostKeyAlgorithms"), c.want);
  }
}

TEST(SshConfig, FieldsAndDefaults) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kSshFilter,
      Cfg("<system><services><ssh><root-login>deny</root-login><protocol-version>\n v2 \n</protocol-version>"
          "<max-sessions-per-connection>32</max-sessions-per-connection><ciphers> aes256-ctr </ciphers><ciphers>aes128-gcm@openssh.com</ciphers>"
          "<macs>hmac-sha2-256</macs><key-exchange>curve25519-sha256</key-exchange><hostkey-algorithm>ssh-ed25519</hostkey-algorithm>"
          "<connection-limit>10</connection-limit><rate-limit>5</rate-limit><no-tcp-forwarding/><fingerprint-hash>sha2-256</fingerprint-hash>"
          "</ssh></services></system>"));
  auto r = sshConfig(ctx);
  ASSERT_TRUE(r);
  auto s = AsInstance(*r);
  EXPECT_EQ(s->id, "junos.sshConfig");
  EXPECT_EQ(s->S("protocolVersion"), "v2");
  EXPECT_EQ(s->S("rootLogin"), "deny");
  EXPECT_EQ(s->I("maxSessionsPerConnection"), 32);
  // List values stay as received, spaces included, whereas the single value "\n v2 \n" above is
  // trimmed to "v2".
  EXPECT_EQ(s->L("ciphers"), (std::vector<std::string>{" aes256-ctr ", "aes128-gcm@openssh.com"}));
  EXPECT_EQ(s->L("macs"), std::vector<std::string>{"hmac-sha2-256"});
  EXPECT_EQ(s->L("keyExchanges"), std::vector<std::string>{"curve25519-sha256"});
  EXPECT_EQ(s->L("hostKeyAlgorithms"), std::vector<std::string>{"ssh-ed25519"});
  EXPECT_EQ(s->I("rateLimit"), 5);
  EXPECT_EQ(s->I("connectionLimit"), 10);
  // The field is the reverse of the element: no-tcp-forwarding being present makes it false, and
  // its absence makes it true, as the defaults below show.
  EXPECT_FALSE(s->B("tcpForwarding"));
  EXPECT_EQ(s->S("fingerprintHash"), "sha2-256");

  // With no ssh element init still returns all eleven fields asserted above, filled with defaults,
  // rather than leaving out the unset ones.
  DeviceContext none;
  none.ConfigReply(kSshFilter, Cfg("<system><services/></system>"));
  auto args = initJunosSshConfig(none, {});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->size(), 11u);
  // Wrapping the arguments in a bare Instance gives access to the typed readers without creating
  // anything through the context.
  Instance i;
  i.args = *args;
  EXPECT_TRUE(i.B("tcpForwarding"));
  EXPECT_EQ(i.I("rateLimit"), 0);
  EXPECT_TRUE(i.L("ciphers").empty());
  EXPECT_EQ(i.S("protocolVersion"), "");
}

TEST(Services, KnownPresentOnes) {
  // Only known children directly under services count. The ssh inside netconf adds no second
  // "ssh", and outbound-ssh and dhcp-local-server are left out. Expected names must be listed
  // alphabetically, because the collected ones are sorted before the comparison.
  struct Case {
    std::string what, services;
    std::vector<std::string> names;
  } cases[] = {
      {"ssh and netconf",
       "<services><ssh><root-login>deny</root-login></ssh><netconf><ssh/></netconf><outbound-ssh/></services>",
       {"netconf", "ssh"}},
      {"all nine",
       "<services><ssh/><netconf/><web-management/><ftp/><telnet/><finger/><dhcp/><xnm-ssl/><rest/><dhcp-local-server/></services>",
       {"dhcp", "finger", "ftp", "netconf", "rest", "ssh", "telnet", "web-management", "xnm-ssl"}},
      {"no services element", "", {}},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    // A case supplies the services element itself, so the last one can leave it out and still get
    // a successful empty result.
    ctx.ConfigReply("<configuration><system><services/></system></configuration>",
                    Cfg("<system>" + c.services + "</system>"));
    auto r = services(ctx);
    ASSERT_TRUE(r) << c.what;
    std::vector<std::string> names;
    for (const auto& s : Instances(*r)) {
      names.push_back(s->S("name"));
      EXPECT_EQ(s->id, "junos.service/" + s->S("name"));
    }
    std::sort(names.begin(), names.end());  // the order is not part of the answer
    EXPECT_EQ(names, c.names) << c.what;
  }
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
