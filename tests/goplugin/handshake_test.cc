/*
 * Checks the one-line greeting a plug-in gives its host, along with the choice of a protocol
 * version and the check of the host's cookie. Formatting is compared with literal lines and then
 * fed back into the parser, which also meets good and bad lines from a table. The tests share no
 * state.
 */
#include "goplugin/handshake.h"

#include <gtest/gtest.h>

#include <vector>

namespace kyt::goplugin {
namespace {

TEST(Handshake, FormatsTheLine) {
  HandshakeLine plain;
  plain.network = "unix";
  plain.address = "/tmp/plugin123";
  EXPECT_EQ(FormatHandshake(plain), "1|1|unix|/tmp/plugin123|grpc|\n");

  HandshakeLine tls = plain;
  tls.serverCert = "MIIBabc";
  tls.multiplexed = true;
  // A false multiplexed adds no field: the plain line ends at its fifth bar, while here a sixth
  // bar and "true" follow the certificate.
  EXPECT_EQ(FormatHandshake(tls), "1|1|unix|/tmp/plugin123|grpc|MIIBabc|true\n");
}

TEST(Handshake, ParsesWhatItFormats) {
  HandshakeLine in;
  in.appVersion = 3;
  in.network = "unix";
  in.address = "/run/x/plugin9";
  in.serverCert = std::string(80, 'A');
  auto out = ParseHandshake(FormatHandshake(in));
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->coreVersion, 1);
  EXPECT_EQ(out->appVersion, 3);
  EXPECT_EQ(out->network, "unix");
  EXPECT_EQ(out->address, "/run/x/plugin9");
  EXPECT_EQ(out->protocol, "grpc");
  EXPECT_EQ(out->serverCert, in.serverCert);
  EXPECT_FALSE(out->multiplexed);
}

TEST(Handshake, ParseCases) {
  struct Case {
    const char* line;
    bool ok;
    const char* protocol;
    bool multiplexed;
  };
  // Four fields are the least that parse, and a missing protocol then reads as netrpc. The number
  // in the last case is well formed but too large for a 32-bit int, so it must be refused, not
  // wrapped.
  const std::vector<Case> cases = {
      {"1|1|unix|/tmp/p|grpc|", true, "grpc", false},
      {"1|1|tcp|127.0.0.1:1234|grpc|\r\n", true, "grpc", false},
      {"1|1|unix|/tmp/p", true, "netrpc", false},  // older plug-ins name no protocol
      {"1|1|unix|/tmp/p|grpc||true", true, "grpc", true},
      {"1|1|unix|/tmp/p|grpc||false", true, "grpc", false},
      {"1|1|unix|/tmp/p|grpc||maybe", false, "", false},
      {"1|1|unix|/tmp/p|grpc||true|x", false, "", false},
      {"1|1|unix", false, "", false},
      {"", false, "", false},
      {"x|1|unix|/tmp/p|grpc|", false, "", false},
      {"1|y|unix|/tmp/p|grpc|", false, "", false},
      {"1|1|pipe|/tmp/p|grpc|", false, "", false},
      {"1|1|unix||grpc|", false, "", false},
      {"99999999999|1|unix|/tmp/p|grpc|", false, "", false},
  };
  for (const auto& c : cases) {
    auto got = ParseHandshake(c.line);
    EXPECT_EQ(got.has_value(), c.ok) << c.line;
    if (got && c.ok) {
      EXPECT_EQ(got->protocol, c.protocol) << c.line;
      EXPECT_EQ(got->multiplexed, c.multiplexed) << c.line;
    }
  }
}

TEST(Handshake, NegotiatesVersion) {
  struct Case {
    std::vector<int> offered;
    const char* host;
    int want;
    const char* skipped;
  };
  // The highest shared version wins: 1, 2, 3 against "2,3" gives 3. With nothing shared the lowest
  // offered is used. Entries that are no number are skipped and reported in quotes, even an empty
  // one between commas.
  const std::vector<Case> cases = {
      {{1}, "", 1, ""},
      {{1}, "1", 1, ""},
      {{1}, "2,3", 1, ""},  // no match: ours, and the host refuses it
      {{1, 2, 3}, "2,3", 3, ""},
      {{1, 2, 3}, "2", 2, ""},
      {{1, 2, 3}, "7,8", 1, ""},
      {{1}, "x,1", 1, "\"x\""},
      {{1}, "x,,y", 1, "\"x\", \"\", \"y\""},
  };
  for (const auto& c : cases) {
    std::string skipped;
    EXPECT_EQ(NegotiateVersion(c.offered, c.host, &skipped), c.want) << c.host;
    EXPECT_EQ(skipped, c.skipped) << c.host;
  }
}

TEST(Handshake, CookieMustMatchExactly) {
  HandshakeConfig cfg;
  EXPECT_TRUE(CookieMatches(cfg, "CI4xPZE46DJl60WHsNlwN5wJ1sl3gl"));
  EXPECT_FALSE(CookieMatches(cfg, nullptr));
  EXPECT_FALSE(CookieMatches(cfg, ""));
  // One character short here and one space too long below: neither a prefix nor a trimmed match
  // may pass.
  EXPECT_FALSE(CookieMatches(cfg, "CI4xPZE46DJl60WHsNlwN5wJ1sl3g"));
  EXPECT_FALSE(CookieMatches(cfg, "CI4xPZE46DJl60WHsNlwN5wJ1sl3gl "));
}

}  // namespace
}  // namespace kyt::goplugin
