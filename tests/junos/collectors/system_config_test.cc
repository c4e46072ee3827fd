/*
 * Checks how users, loginClasses, ntpPeers and syslogHosts turn device XML into resources. A test
 * loads canned replies into a DeviceContext, runs the collector against it, and reads ids and
 * typed fields back from the instances it returns. Replies are looked up by exact request text, so
 * the filter constants here must match what the collectors send character for character; a request
 * with no prepared reply is answered with an rpc-error. Replies therefore have to be in place
 * before the collector is called.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// The junos: prefix on commit-user is not declared in this string. The declaration comes from the
// rpc-reply element that DeviceContext puts around the body, so this text is not complete
// namespaced XML by itself.
constexpr const char* kCfg =
    "<configuration xmlns=\"http://xml.juniper.net/xnm/1.1/xnm\" junos:commit-user=\"admin\">";
std::string Cfg(const std::string& inner) { return std::string(kCfg) + inner + "</configuration>"; }
// These filters are lookup keys as well as requests. users and loginClasses read the same part of
// the configuration but ask with different filters, so a reply stored under kLogin does not serve
// loginClasses.
constexpr const char* kLogin = "<configuration><system><login/></system></configuration>";
constexpr const char* kClass =
    "<configuration><system><login><class/></login></system></configuration>";
constexpr const char* kSyslog = "<configuration><system><syslog/></system></configuration>";

// A password counts as present when the element has any text, even two blanks, while an empty
// element counts as none. Keys come out grouped by kind, in the order rsa, dsa, ecdsa, ed25519,
// whatever their order in the XML; within a kind they keep document order. An ssh-rsa entry
// without a name still takes its place, as an empty string after "ssh-rsa second".
TEST(Users, PasswordPresenceAndKeys) {
  struct Case {
    std::string what, user;
    bool has_password;
    std::vector<std::string> keys;
  } cases[] = {
      {"no authentication", "", false, {}},
      {"password of blanks",
       "<authentication><encrypted-password>  </encrypted-password></authentication>",
       true,
       {}},
      {"empty password", "<authentication><encrypted-password/></authentication>", false, {}},
      {"keys by kind",
       "<authentication><encrypted-password>$6$abc$def</encrypted-password>"
       "<ssh-ed25519><name> ssh-ed25519 AAAAC3 ed@host </name></ssh-ed25519><ssh-rsa><name>ssh-rsa AAAAB3 rsa@host</name></ssh-rsa>"
       "<ssh-ecdsa><name>ecdsa-sha2-nistp256 AAAAE2</name></ssh-ecdsa><ssh-dsa><name>ssh-dss AAAAB3N</name></ssh-dsa>"
       "<ssh-rsa><name>ssh-rsa second</name></ssh-rsa><ssh-rsa/></authentication>",
       true,
       {"ssh-rsa AAAAB3 rsa@host", "ssh-rsa second", "", "ssh-dss AAAAB3N",
        "ecdsa-sha2-nistp256 AAAAE2", "ssh-ed25519 AAAAC3 ed@host"}},
  };
  for (const auto& c : cases) {
    // Each case needs its own context: all of them create junos.user/admin, and a shared context
    // would hand back the first case's instance from its cache.
    DeviceContext ctx;
    ctx.ConfigReply(
        kLogin,
        Cfg("<system><login><class><name>ops</name></class><user><name>\nadmin\n</name><full-name> Lab Admin </full-name>"
            "<uid>2000</uid><class>super-user</class>" +
            c.user + "</user></login></system>"));
    auto r = users(ctx);
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->size(), 1u) << c.what;  // login classes are not users
    auto u = AsInstance((*r)[0]);
    EXPECT_EQ(u->id, "junos.user/admin");
    // B also gives false for a field that is absent or not a bool, so the false cases don't tell
    // those apart from a stored false.
    EXPECT_EQ(u->B("hasPassword"), c.has_password) << c.what;
    EXPECT_EQ(u->L("sshKeys"), c.keys) << c.what;
    EXPECT_EQ(u->I("uid"), 2000);
    EXPECT_EQ(u->S("fullName"), "Lab Admin");
    EXPECT_EQ(u->S("class"), "super-user");
    // The password hash must not reach any argument. Only the "keys by kind" case carries "$6$",
    // and only arguments that are strings themselves are searched; the entries of sshKeys are
    // covered by the exact comparison above.
    for (const auto& [field, value] : u->args) {
      const std::string* s = value->Value.If<std::string>();
      EXPECT_TRUE(s == nullptr || s->find("$6$") == std::string::npos) << field;
    }
  }
}

// Permissions are taken as written, so " all " keeps its blanks, while the name and the command
// patterns lose surrounding blanks and newlines. Repeated permissions elements become list entries
// in document order.
TEST(LoginClasses, PermissionsKeepBlanks) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kClass,
      Cfg("<system><login><class><name> ops </name><idle-timeout>15</idle-timeout><permissions> all </permissions>"
          "<permissions>view</permissions><allow-commands>\n(show .*)\n</allow-commands><deny-commands> request </deny-commands>"
          "<allow-configuration>interfaces</allow-configuration><deny-configuration>system</deny-configuration>"
          "<security-role>audit-administrator</security-role></class><class><name>ro</name><idle-timeout>soon</idle-timeout></class>"
          "</login></system>"));
  auto r = loginClasses(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"junos.loginClass/ops", "junos.loginClass/ro"}));
  auto c = AsInstance((*r)[0]);
  EXPECT_EQ(c->L("permissions"), (std::vector<std::string>{" all ", "view"}));
  EXPECT_EQ(c->S("allowCommands"), "(show .*)");
  EXPECT_EQ(c->S("denyCommands"), "request");
  EXPECT_EQ(c->S("allowConfiguration"), "interfaces");
  EXPECT_EQ(c->S("denyConfiguration"), "system");
  EXPECT_EQ(c->I("idleTimeout"), 15);
  EXPECT_EQ(c->S("securityRole"), "audit-administrator");
  // An idle-timeout that is not a number, here "soon", reads as 0 and does not make the collector
  // fail or drop the class.
  EXPECT_EQ(AsInstance((*r)[1])->I("idleTimeout"), 0);
}

// Covers four ways of having nothing to list: an empty system element, an empty configuration, a
// syslog section with a file but no host, and an NTP reply with another root element. Each must
// give an empty list. The login reply is stored twice because the two login collectors send
// different filters.
TEST(Login, NoSectionGivesEmptyLists) {
  DeviceContext ctx;
  ctx.ConfigReply(kLogin, Cfg("<system/>"));
  ctx.ConfigReply(kClass, Cfg(""));
  ctx.ConfigReply(kSyslog,
                  Cfg("<system><syslog><file><name>messages</name></file></syslog></system>"));
  ctx.RPCReply("<get-ntp-associations-information/>", "<ntp-status-information/>");
  EXPECT_TRUE(users(ctx)->empty());
  EXPECT_TRUE(loginClasses(ctx)->empty());
  EXPECT_TRUE(syslogHosts(ctx)->empty());
  EXPECT_TRUE(ntpPeers(ctx)->empty());
}

TEST(NtpPeers, StatusSplit) {
  struct Case {
    std::string remote_text, status, remote;
  } cases[] = {
      {"*10.0.0.1", "*", "10.0.0.1"},
      {" +192.0.2.1 ", "+", "192.0.2.1"},
      {"#10.0.0.2", "#", "10.0.0.2"},
      {"-10.0.0.3", "-", "10.0.0.3"},
      {".10.0.0.4", ".", "10.0.0.4"},
      {"10.0.0.1", "", "10.0.0.1"},
      // Only tally codes split off: names and addresses keep their first letter.
      {"fe80::1", "", "fe80::1"},
      {"ntp1.example.net", "", "ntp1.example.net"},
      {"x", "", "x"},
      {"", "", ""},
      {"* 10.0.0.1", "*", " 10.0.0.1"},
      {"\xc3\xa9"
       "cole.example",
       "",
       "\xc3\xa9"
       "cole.example"},  // a multi-byte letter is never cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote_text);
    DeviceContext ctx;
    ctx.RPCReply(
        "<get-ntp-associations-information/>",
        "<ntp-associations><association><remote>" + c.remote_text +
            "</remote><refid> .GPS. </refid><stratum>16</stratum>"
            "<association-type>u</association-type><when>12</when><poll>64</poll><reach>377</reach><delay>0.512</delay>"
            "<offset> -0.021 </offset><jitter>0.008</jitter></association></ntp-associations>");
    auto r = ntpPeers(ctx);
    ASSERT_TRUE(r) << c.remote_text;
    auto p = AsInstance(r->at(0));
    EXPECT_EQ(p->S("status"), c.status) << c.remote_text;
    EXPECT_EQ(p->S("remote"), c.remote) << c.remote_text;
    EXPECT_EQ(p->id, "junos.ntpPeer/" + c.remote);
    // Reach is written in octal: 377 is 3*64 + 7*8 + 7 = 255.
    EXPECT_EQ(p->I("reach"), 255);
    EXPECT_EQ(p->I("stratum"), 16);
    EXPECT_EQ(p->S("refid"), ".GPS.");
    EXPECT_EQ(p->S("associationType"), "u");
    // Offset is kept as text, so its sign and digits survive as the device printed them; only the
    // blanks around it go.
    EXPECT_EQ(p->S("offset"), "-0.021");
  }
}

// What devices send: ntpq's table as text inside <output>.
TEST(NtpPeers, OutputTable) {
  // Both lines matter to the parser: the column titles must be followed by the line of equals
  // signs before rows are read. The leading newline puts a blank line ahead of the titles.
  const std::string header =
      "\n     remote           refid      st t when poll reach   delay   offset  jitter\n"
      "==============================================================================\n";
  // Expected values after parsing: remote is without its tally code, reach is already converted
  // from octal, and the delay, offset and jitter columns stay text.
  struct Peer {
    std::string status, remote, refid;
    std::int64_t stratum;
    std::string type;
    std::int64_t reach;
    std::string delay, offset, jitter;
  };
  struct Case {
    std::string what, body;
    std::vector<Peer> peers;
  } cases[] = {
      {"tally codes, blank code, numbers",
       "<output>" + header +
           "*ntp1.example.co 192.0.2.1        2 u   63  128  377    1.234   -0.123   0.045\n"
           "+10.0.0.2        .GPS.            1 u   12   64   17    0.500    0.010   0.005\n"
           " 10.0.0.3        .INIT.          16 u    -   64    0    0.000    0.000   0.000\n"
           "</output>",
       {{"*", "ntp1.example.co", "192.0.2.1", 2, "u", 255, "1.234", "-0.123", "0.045"},
        {"+", "10.0.0.2", ".GPS.", 1, "u", 15, "0.500", "0.010", "0.005"},
        {"", "10.0.0.3", ".INIT.", 16, "u", 0, "0.000", "0.000", "0.000"}}},
      {"a long remote pushes its row onto the next line; CRLF line ends",
       "<output>\r\n     remote           refid      st t when poll reach   delay   offset  "
       "jitter\r\n====================\r\n"
       "-2001:db8:1000:2000::123\r\n                 .PPS.            1 u  100 1024  376    "
       "2.000    0.300   0.100\r\n</output>",
       {{"-", "2001:db8:1000:2000::123", ".PPS.", 1, "u", 254, "2.000", "0.300", "0.100"}}},
      {"rows short of ten fields are dropped without the next, blank lines skipped",
       "<output>" + header +
           "\n*10.0.0.9 .GPS. 1 u 1 64\n+10.0.0.10 .GPS. 1 u 1 64 377 0.1 0.2 0.3\n</output>",
       {{"+", "10.0.0.10", ".GPS.", 1, "u", 255, "0.1", "0.2", "0.3"}}},
      {"no header: no table", "<output>No association ID's returned\n</output>", {}},
      {"a header without its rule line is no table",
       "<output>     remote           refid      st t when poll reach   delay   offset  jitter\n"
       "*10.0.0.1 .GPS. 1 u 1 64 377 0.1 0.1 0.1\n</output>",
       {}},
      {"associations in XML win over the text",
       "<ntp-associations><association><remote>*10.0.0.7</remote></association>"
       "</ntp-associations><output>" +
           header + "+10.0.0.8 .GPS. 1 u 1 64 377 0.1 0.1 0.1\n</output>",
       {{"*", "10.0.0.7", "", 0, "", 0, "", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceContext ctx;
    ctx.RPCReply("<get-ntp-associations-information/>", c.body);
    auto r = ntpPeers(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    auto got = Instances(*r);
    // Has to stop the test on a mismatch, because the loop below indexes c.peers by the position
    // in got.
    ASSERT_EQ(got.size(), c.peers.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Peer& w = c.peers[i];
      EXPECT_EQ(got[i]->S("status"), w.status);
      EXPECT_EQ(got[i]->S("remote"), w.remote);
      EXPECT_EQ(got[i]->id, "junos.ntpPeer/" + w.remote);
      EXPECT_EQ(got[i]->S("refid"), w.refid);
      EXPECT_EQ(got[i]->I("stratum"), w.stratum);
      EXPECT_EQ(got[i]->S("associationType"), w.type);
      EXPECT_EQ(got[i]->I("reach"), w.reach);
      EXPECT_EQ(got[i]->S("delay"), w.delay);
      EXPECT_EQ(got[i]->S("offset"), w.offset);
      EXPECT_EQ(got[i]->S("jitter"), w.jitter);
    }
  }
}

// Octal 17 is 1*8 + 7 = 15. The digit 8 does not exist in octal, so "8" gives 0, as does an empty
// element; neither makes the collector fail.
TEST(NtpPeers, Reach) {
  struct Case {
    std::string reach;
    std::int64_t want;
  } cases[] = {{"377", 255}, {"17", 15}, {"8", 0}, {"", 0}};
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.RPCReply("<get-ntp-associations-information/>",
                 "<ntp-associations><association><remote>*a</remote><reach>" + c.reach +
                     "</reach></association></ntp-associations>");
    EXPECT_EQ(AsInstance(ntpPeers(ctx)->at(0))->I("reach"), c.want) << c.reach;
  }
}

// The port inside the chosen protocol wins over the host's own port, so 601 beats 514. The host's
// port is used when the protocol has none or has 0, which counts as unset: the tls case ends at
// 6514. With both tcp and udp present tcp is chosen, although udp comes first in the XML. Without
// a transport element the transport stays empty and is not assumed to be udp.
TEST(SyslogHosts, TransportAndPort) {
  struct Case {
    std::string what, host;
    std::string transport;
    std::int64_t port;
  } cases[] = {
      {"tcp port",
       "<port>514</port><transport><protocol><tcp><port>601</port></tcp></protocol></transport>",
       "tcp", 601},
      {"tcp without port", "<port>514</port><transport><protocol><tcp/></protocol></transport>",
       "tcp", 514},
      {"tcp and udp",
       "<transport><protocol><udp/><tcp><port>601</port></tcp></protocol></transport>", "tcp", 601},
      {"only udp", "<port>514</port><transport><protocol><udp/></protocol></transport>", "udp",
       514},
      {"nothing", "", "", 0},
      {"tls port 0",
       "<port>6514</port><transport><protocol><tls><port>0</port></tls></protocol></transport>",
       "tls", 6514},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.ConfigReply(kSyslog, Cfg("<system><syslog><host><name>192.0.2.10</name>" + c.host +
                                 "</host></syslog></system>"));
    auto r = syslogHosts(ctx);
    ASSERT_TRUE(r) << c.what;
    auto h = AsInstance(r->at(0));
    EXPECT_EQ(h->S("transport"), c.transport) << c.what;
    EXPECT_EQ(h->I("port"), c.port) << c.what;
  }
}

// A host gives one resource per contents entry, in document order. With several severity elements
// one is picked: error over info, and warning over any. An entry with no severity element counts
// as any. The second host has the same name but no contents, and still gives one resource with
// empty facility and severity, hence the id ending in "//".
TEST(SyslogHosts, ContentsAndSeverity) {
  DeviceContext ctx;
  ctx.ConfigReply(
      kSyslog,
      Cfg("<system><syslog><host><name>\n192.0.2.10\n</name><log-prefix> fw </log-prefix><source-address>10.0.0.1</source-address>"
          "<port>514</port><contents><name>daemon</name><error/><info/></contents><contents><name> kernel </name><any/></contents>"
          "<contents><name>auth</name><any/><warning/></contents><contents><name>user</name></contents>"
          "<contents><name>pfe</name><none/></contents></host>"
          "<host><name>192.0.2.10</name></host></syslog></system>"));
  auto r = syslogHosts(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      Ids(*r),
      (std::vector<std::string>{
          "junos.syslogHost/192.0.2.10/daemon/error", "junos.syslogHost/192.0.2.10/kernel/any",
          "junos.syslogHost/192.0.2.10/auth/warning", "junos.syslogHost/192.0.2.10/user/any",
          "junos.syslogHost/192.0.2.10/pfe/none", "junos.syslogHost/192.0.2.10//"}));
  auto list = Instances(*r);
  // Settings of the host element are repeated on the resources made from its contents entries.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]->S("logPrefix"), "fw");
    EXPECT_EQ(list[i]->S("sourceAddress"), "10.0.0.1");
    EXPECT_EQ(list[i]->I("port"), 514);
  }
  EXPECT_EQ(list[4]->S("severity"), "none");  // the facility is off, which "any" is not
  EXPECT_EQ(list[5]->S("facility"), "");
  EXPECT_EQ(list[5]->S("severity"), "");
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
