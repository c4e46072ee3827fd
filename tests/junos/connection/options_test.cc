// The connection's options: the address dialled, durations and sizes, the checks before the
// dial, and the README's table of them.
#include "junos/connection/junos_connection.h"

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/connection/connection_fixture.h"
#include "utils/strings.h"

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using testing::Options;
using testing::Password;
using testing::ReadFile;
using testing::StartDevsim;

// A host with a colon is an IPv6 address: dialled in brackets and looked up as "[::1]:port".
TEST(Connection, Ipv6Host) {
  auto d = StartDevsim({"--listen", "::1:0"});
  ASSERT_TRUE(d);
  auto o = Options(*d);
  o.host = "::1";
  auto c = NewJunosConnection(o);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->SystemInfo()->HostName, "edge-fw-01");
  o.host = "[::1]";  // already bracketed: bracketed again, which no resolver accepts
  EXPECT_FALSE(NewJunosConnection(o));
}

TEST(Connection, UnreachablePortFailsTheDial) {
  auto d = StartDevsim();
  ASSERT_TRUE(d);
  auto o = Options(*d);
  d->Stop();
  auto conn = NewJunosConnection(o);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(),
            "could not connect to Junos device via NETCONF: dial tcp 127.0.0.1:" + d->port_text() +
                ": Connection refused");
}

TEST(Connection, DialAddressAndDurations) {
  EXPECT_EQ(DialAddress("10.0.0.1", ""), "10.0.0.1:830");
  EXPECT_EQ(DialAddress("fw1", "2222"), "fw1:2222");
  EXPECT_EQ(DialAddress("::1", ""), "[::1]:830");
  EXPECT_EQ(DialAddress("[::1]", "22"), "[[::1]]:22");
  EXPECT_EQ(*ParseDuration("1500ms"), 1500ms);
  EXPECT_EQ(*ParseDuration("2m"), 120s);
  EXPECT_EQ(*ParseDuration("7"), 7s);
  EXPECT_FALSE(ParseDuration("soon"));
  EXPECT_FALSE(ParseDuration("-1s"));
  EXPECT_EQ(*ParseSize("300MB"), 300000000u);
  EXPECT_EQ(*ParseSize("256MiB"), 268435456u);
  EXPECT_EQ(*ParseSize("4096"), 4096u);
  EXPECT_EQ(*ParseSize("2GiB"), std::size_t{2} << 30);
  for (const char* bad : {"", "MB", "-1", "1.5MB", "1 MB", "1mb", "99999999999999999999"}) {
    EXPECT_FALSE(ParseSize(bad)) << bad;
  }
}

// The README's table of connection options says what the options' table holds: the same options
// in the same order, with the same defaults and meanings (the README puts names in backticks).
TEST(Connection, ReadmeListsTheConnectionOptions) {
  std::istringstream readme(ReadFile(KYT_README));
  std::vector<std::vector<std::string>> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line == "## Connection options";
    if (!in_section || !line.starts_with("| ")) continue;
    std::erase(line, '`');
    std::vector<std::string> cells;
    std::istringstream cut(line.substr(2));
    for (std::string cell; std::getline(cut, cell, '|');) {
      cells.emplace_back(StripAsciiWhitespace(cell));
    }
    rows.push_back(std::move(cells));
  }
  ASSERT_FALSE(rows.empty()) << "no table under \"## Connection options\"";
  EXPECT_EQ(rows.front(), (std::vector<std::string>{"option", "default", "meaning"}));
  std::vector<std::vector<std::string>> want;
  for (const auto& o : kConnectionOptions) {
    want.push_back({std::string(o.name), std::string(o.fallback), std::string(o.meaning)});
  }
  EXPECT_EQ(std::vector<std::vector<std::string>>(rows.begin() + 1, rows.end()), want);
}

// The check a caller runs before dialling applies the rules the connect reads the options by.
TEST(Connection, OptionsAreCheckedByTheConnectsRules) {
  for (const auto& o : kConnectionOptions) {
    SCOPED_TRACE(o.name);
    EXPECT_TRUE(CheckConnectionOption(o.name, o.fallback));
  }
  struct Case {
    std::string name, value, error;  // no error: accepted
  } cases[] = {
      {"port", "830", ""},
      {"port", " 22\n", ""},
      {"port", "   ", ""},
      {"port", "0", "invalid connection option \"port\": \"0\""},
      {"port", "65536", "invalid connection option \"port\": \"65536\""},
      {"port", "ssh", "invalid connection option \"port\": \"ssh\""},
      {"connect-timeout", "500ms", ""},
      {"reply-timeout", "0", "invalid connection option \"reply-timeout\": \"0\""},
      {"hello-timeout", "soon", "invalid connection option \"hello-timeout\": \"soon\""},
      {"max-message-size", "1GiB", ""},
      {"max-message-size", "0", "invalid connection option \"max-message-size\": \"0\""},
      {"known-hosts-file", "", ""},
      {"global-known-hosts-file", "/nonexistent", ""},
      {"reply_timeout", "1s", "unknown connection option \"reply_timeout\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    auto st = CheckConnectionOption(c.name, c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
}

TEST(Connection, BadOptionsFailBeforeDialling) {
  ConnectionOptions o;
  o.host = "127.0.0.1";
  o.credentials = {Password()};
  o.options = {{"port", "ssh"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: dial tcp 127.0.0.1: invalid port ssh");
  o.options = {{"reply-idle-timeout", "soon"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: invalid connection option "
            "\"reply-idle-timeout\": \"soon\"");
  o.options = {{"reply-timeout", "0"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: invalid connection option "
            "\"reply-timeout\": \"0\"");
  o.options = {{"max-message-size", "lots"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: invalid connection option "
            "\"max-message-size\": \"lots\"");
}

}  // namespace
}  // namespace kyt::junos
