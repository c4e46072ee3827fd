// detect: asset id, name, platform and platform ids from the configuration and system information.
#include <gtest/gtest.h>

#include "junos/provider/service.h"

namespace kyt::junos::provider {
namespace {

// Feeds hand-written system information to detectFrom and checks the asset it fills in, with no
// device or Service involved. The configuration supplies the host for the first platform id and
// the fallback name, while the system information supplies the version, model, serial number and
// preferred name. A second test covers the call without system information.
TEST(Detect, Table) {
  const std::string ids = "//" + std::string(kPlatformIDAuthority) + "/runtime/junos/";
  struct Case {
    std::string name;
    // Filled by position in the table: hardware model first, OS version third, serial number
    // fourth, host name last.
    SystemInformation info;
    std::string want_name;
    std::vector<std::string> want_ids;
  };
  std::vector<Case> cases = {
      {"full",
       {"srx345", "junos", "21.4R3", "CZ42", "edge-fw-01"},
       "edge-fw-01",
       {ids + "hostname/192.0.2.7", ids + "serial/CZ42"}},
      {"no host name: configured host",
       {"mx", "junos", "22.1", "SN", ""},
       "192.0.2.7",
       {ids + "hostname/192.0.2.7", ids + "serial/SN"}},
      {"no serial: one id", {"mx", "junos", "22.1", "", "r1"}, "r1", {ids + "hostname/192.0.2.7"}},
      {"values untrimmed",
       {" mx ", "junos", " 22.1 ", " SN ", " r1 "},
       " r1 ",
       {ids + "hostname/192.0.2.7", ids + "serial/ SN "}},
  };
  for (const Case& c : cases) {
    pb::Config conf;
    conf.Type = "junos";
    conf.Host = "192.0.2.7";
    pb::Asset asset;
    // The asset starts with an id of its own, so the exact comparison below also shows that
    // detection replaces the list and does not append to it.
    asset.PlatformIds = {"//old/id"};
    ASSERT_TRUE(detectFrom(asset, conf, &c.info)) << c.name;
    EXPECT_EQ(asset.Id, "junos") << c.name;
    EXPECT_EQ(asset.Name, c.want_name) << c.name;
    EXPECT_EQ(asset.PlatformIds, c.want_ids) << c.name;
    ASSERT_TRUE(asset.Platform);
    const pb::Platform& p = *asset.Platform;
    EXPECT_EQ(p.Name, "junos");
    EXPECT_EQ(p.Family, std::vector<std::string>{"junos"});
    EXPECT_EQ(p.Kind, "network-device");
    EXPECT_EQ(p.Title, "Juniper Junos OS");
    // Compared with the raw input, so the last case expects " 22.1 " with its spaces kept.
    EXPECT_EQ(p.Version, c.info.OSVersion);
    EXPECT_EQ(p.Runtime, c.info.HardwareModel);
    EXPECT_EQ(p.Arch, "");
    EXPECT_EQ(p.Build, "");
    EXPECT_TRUE(p.Labels.empty());
  }
}

// A null pointer stands for missing system information. It is an error, and the asset is left
// without a platform, so a caller cannot take it for a detected one.
TEST(Detect, WithoutSystemInformation) {
  pb::Config conf;
  pb::Asset asset;
  auto st = detectFrom(asset, conf, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "could not detect Junos asset platform: no system information available");
  EXPECT_FALSE(asset.Platform);
}

}  // namespace
}  // namespace kyt::junos::provider
