// The client-description headers: "User-Agent" from the machine and product, the feature list,
// the platform id.
#include <gtest/gtest.h>

#include "upstream/client_info.h"

namespace kyt::upstream {
namespace {

TEST(XInfoHeader, Forms) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> info;
    const char* want;
  };
  for (const Case& c : {
           Case{"sorted, blanks as hyphens",
                {{"build", "1.0"}, {"PN", "my os"}},
                "PN/my-os build/1.0"},
           Case{"blank in a key", {{"a b", "c"}}, "a-b/c"},
           Case{"empty value", {{"k", ""}}, "k/"},
           Case{"empty", {}, ""},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XInfoHeader(c.info), c.want);
  }
}

TEST(SysInfoHeader, FromSystemInformation) {
  const std::string kyt = " kyt/" + ProductVersion();
  const std::string build = "build/" + ProductBuild();
  ClientSystemInfo full{.PlatformName = "debian",
                        .PlatformRelease = "12",
                        .PlatformArch = "x86 64",
                        .IP = "192.0.2.7",
                        .Hostname = "scanner",
                        .PlatformID = "//platform/1",
                        .ProductName = "kyt-junos",
                        .ProductVersion = "2.1.0",
                        .Build = "abc123"};
  ClientSystemInfo noName = full;
  noName.PlatformName = "";
  ClientSystemInfo noVersion = full;
  noVersion.ProductVersion = "";
  noVersion.Build = "";
  struct Case {
    const char* what;
    const ClientSystemInfo* info;
    std::string agent;
    const char* platformID;  // nullptr: no such header
  };
  const Case cases[] = {
      {"no information", nullptr, "PN/linux " + build + kyt, nullptr},
      {"everything", &full,
       "HN/scanner IP/192.0.2.7 PA/x86-64 PN/debian PR/12 build/abc123 kyt-junos/2.1.0",
       "//platform/1"},
      {"no platform name", &noName,
       "HN/scanner IP/192.0.2.7 PA/x86-64 PN/linux PR/12 build/abc123 kyt-junos/2.1.0",
       "//platform/1"},
      {"product without version", &noVersion,
       "HN/scanner IP/192.0.2.7 PA/x86-64 PN/debian PR/12 " + build + kyt, "//platform/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = sysInfoHeader({}, c.info)->GetHeader("");
    EXPECT_EQ(h->Get("User-Agent"), c.agent);
    EXPECT_TRUE(h->Has("Korvat-Features"));
    EXPECT_EQ(h->Get("Korvat-Features"), "");
    std::vector<std::string> names;
    for (const auto& [name, values] : h->Entries()) names.push_back(name);
    if (c.platformID == nullptr) {
      EXPECT_EQ(names, (std::vector<std::string>{"Korvat-Features", "User-Agent"}));
    } else {
      EXPECT_EQ(names,
                (std::vector<std::string>{"Korvat-Features", "Korvat-Platformid", "User-Agent"}));
      EXPECT_EQ(h->Get("Korvat-PlatformID"), c.platformID);
    }
  }
}

TEST(SysInfoHeader, EmptyPlatformIDIsStillSent) {
  ClientSystemInfo info;
  auto h = sysInfoHeader({}, &info)->GetHeader("");
  EXPECT_TRUE(h->Has("Korvat-PlatformID"));
  EXPECT_EQ(h->Get("Korvat-PlatformID"), "");
}

TEST(Features, FromTheContextAsBase64) {
  EXPECT_EQ(Encode(GetFeatures(RequestContext{})), "");
  RequestContext ctx{.features = Features("\x01\x02", 2)};
  EXPECT_EQ(Encode(GetFeatures(ctx)), "AQI=");
  EXPECT_EQ(sysInfoHeader(GetFeatures(ctx), nullptr)->GetHeader("")->Get("Korvat-Features"),
            "AQI=");
}

TEST(DefaultVantorPlugins, RequestIdThenDescription) {
  auto plugins = DefaultVantorPlugins({}, nullptr);
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0]->GetName(), "Request Scope Plugin");
  EXPECT_EQ(plugins[1]->GetName(), "Custom Header Plugin");
  // A new id every time the defaults are made.
  EXPECT_NE(plugins[0]->GetHeader("")->Get("X-Request-Id"),
            DefaultVantorPlugins({}, nullptr)[0]->GetHeader("")->Get("X-Request-Id"));
}

}  // namespace
}  // namespace kyt::upstream
