// Damaged and hostile replies: every collector either builds its list or fails with its own
// decoding context; nothing else happens (run under the sanitizers to see the rest).
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "junos/collectors/testing/device_context.h"

namespace kyt::junos::collectors::testing {
namespace {

// The request serves twice: it fetches the intact sample, and the damaged text is then filed under
// it. A failure's message has to start with the unparsed text.
struct Target {
  const char* field;
  std::string request;  // as inside <rpc>
  std::string unparsed;
};

std::string WrappedSample(const std::string& request) {
  // The sample reply as the connection would hand it over.
  DeviceContext ctx = DeviceContext::SampleData();
  bool config = request.starts_with("<get-config>");
  std::string filter;
  if (config) {
    // GetConfig() takes the bare filter, so it is cut out of the full request. Searching for '>'
    // from "<filter" on skips attributes in that tag, and the text up to the last closing tag is
    // kept.
    auto b = request.find('>', request.find("<filter")) + 1;
    filter = request.substr(b, request.rfind("</filter>") - b);
  }
  auto r = config ? ctx.GetConfig(filter) : ctx.ExecRPC(request);
  // A failed lookup gives empty text, which the caller treats as fatal.
  return r ? *r : std::string();
}

TEST(DamagedReplies, FailWithTheirContextOrDecode) {
  const Target targets[] = {
      {"interfaces", "<get-interface-information/>", "could not parse interface information: "},
      {"chassisEnvironment", "<get-environment-information/>",
       "could not parse environment information: "},
      {"routes", "<get-route-information/>", "could not parse route information: "},
      {"licenses", "<get-license-information/>", "could not parse license information: "},
      {"natRules", ConfigRequest("<configuration><security><nat/></security></configuration>"),
       "could not parse NAT config: "},
      {"securityZones",
       ConfigRequest("<configuration><security><zones/></security></configuration>"),
       "could not parse security zones: "},
      {"syslogHosts", ConfigRequest("<configuration><system><syslog/></system></configuration>"),
       "could not parse syslog config: "},
      {"firewallFilters", ConfigRequest("<configuration><firewall/></configuration>"),
       "could not parse firewall config: "},
      {"lags", ConfigRequest("<configuration><interfaces/></configuration>"),
       "could not parse interfaces config: "},
  };
  // The fixed seed and plain modulo arithmetic make the same edits on each run, so a failure can
  // be repeated.
  std::mt19937 rng(20261215);
  // Markup characters, white space and bytes that break UTF-8. The literal's closing zero byte is
  // not part of the choice, hence the "sizeof alphabet - 1" below.
  const char alphabet[] = "<>/ &;\"'=x\n\t\xff\x80\xc3";
  for (const auto& t : targets) {
    std::string sample = WrappedSample(t.request);
    ASSERT_FALSE(sample.empty()) << t.field;
    const auto* c = FindRootFieldCollector(t.field);
    ASSERT_NE(c, nullptr);
    for (int round = 0; round < 150; ++round) {
      // Each round starts again from the intact sample, so damage does not add up over the rounds.
      std::string text = sample;
      int edits = 1 + static_cast<int>(rng() % 4);
      // Cutting at position 0 leaves no text, and the modulo by its size would then divide by
      // zero.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0:
            text[at] = alphabet[rng() % (sizeof alphabet - 1)];
            break;
          case 1:
            // Near the end fewer than the drawn 1 to 16 bytes may be left; erase() stops at the
            // end of the text.
            text.erase(at, 1 + rng() % 16);
            break;
          default:
            text.resize(at);
            break;
        }
      }
      DeviceContext ctx;
      ctx.RawReply(t.request, text);
      auto r = c->list(ctx);
      // A success is accepted, since an edit can leave the XML well formed. Only the wording of
      // failures is checked.
      if (!r) {
        EXPECT_TRUE(r.error().Message().starts_with(t.unparsed))
            << t.field << ": " << r.error().Message();
      }
    }
  }
}

TEST(DamagedReplies, DeepButAcceptedModuleTree) {
  // Just below the nesting bound the tree is walked whole, without recursion.
  const int depth = 240;
  std::string body = "<chassis-inventory><chassis><chassis-module><name>m</name>";
  for (int i = 0; i < depth; ++i) body += "<chassis-sub-module><name>s</name>";
  for (int i = 0; i < depth; ++i) body += "</chassis-sub-module>";
  body += "</chassis-module></chassis></chassis-inventory>\n";
  DeviceContext ctx;
  ctx.RPCReply("<get-chassis-inventory/>", body);
  auto r = items(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // The top module and each of the 240 nested ones give an item, 241 in all.
  ASSERT_EQ(r->size(), static_cast<std::size_t>(depth + 1));
  std::string deepest = "m";
  for (int i = 0; i < depth; ++i) deepest += "/s";
  // The deepest module comes last, and its name is the path from the top: "m" followed by "/s" 240
  // times.
  EXPECT_EQ(AsInstance(r->back())->S("name"), deepest);
}

// The counterpart to the deep tree: 5000 siblings on one level, none of which may be lost.
TEST(DamagedReplies, ManyEntries) {
  std::string body = "<interface-information>";
  for (int i = 0; i < 5000; ++i)
    body += "<physical-interface><name>ge-" + std::to_string(i) + "</name></physical-interface>";
  body += "</interface-information>";
  DeviceContext ctx;
  ctx.RPCReply("<get-interface-information/>", body);
  auto r = interfaces(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 5000u);
}

}  // namespace
}  // namespace kyt::junos::collectors::testing
