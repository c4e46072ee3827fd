// Asset, platform and connection helpers.
#include <gtest/gtest.h>

#include "inventory/asset.h"
#include "inventory/config.h"

namespace kyt::inventory {
namespace {

std::unique_ptr<v1::Platform> PlatformTitled(std::string title) {
  auto p = std::make_unique<v1::Platform>();
  p->Title = std::move(title);
  return p;
}

TEST(HumanName, Table) {
  v1::Asset a;
  a.Name = "srv";
  EXPECT_EQ(HumanName(&a), "srv");
  a.Platform = PlatformTitled("Debian");
  EXPECT_EQ(HumanName(&a), "srv (Debian)");
  EXPECT_EQ(Display(&a), "srv (Debian)");
  a.Platform->Title = "";
  EXPECT_EQ(HumanName(&a), "srv ()");
  a.Name = "";
  a.Platform->Title = "Debian";
  EXPECT_EQ(HumanName(&a), " (Debian)");
  EXPECT_EQ(HumanName(nullptr), "");
}

TEST(PrintableValue, KeysAndValues) {
  EXPECT_EQ(PrintableKeys(), (std::vector<std::string>{"name", "platform-id"}));
  v1::Asset a;
  a.Name = "n";
  EXPECT_EQ(*PrintableValue(a, 1), "");
  a.PlatformIds = {"a", "b"};
  EXPECT_EQ(*PrintableValue(a, 0), "n");
  EXPECT_EQ(*PrintableValue(a, 1), "a b");
  EXPECT_FALSE(PrintableValue(a, 2));
}

TEST(PlatformIDs, EnsureAndAdd) {
  v1::Asset a;
  a.PlatformIds = {"a", "b"};
  EnsurePlatformID(a, {"b", "c", "c"});
  EXPECT_EQ(a.PlatformIds, (std::vector<std::string>{"a", "b", "c", "c"}));
  v1::Asset empty;
  EnsurePlatformID(empty, {"b", "c", "c"});
  EXPECT_EQ(empty.PlatformIds, (std::vector<std::string>{"b", "c", "c"}));
  v1::Asset one;
  one.PlatformIds = {"a"};
  AddPlatformID(one, {"a"});
  EXPECT_EQ(one.PlatformIds, (std::vector<std::string>{"a", "a"}));
}

TEST(Labels, AddLabelsAndAnnotations) {
  v1::Asset a;
  a.Labels["k"] = "1";
  AddLabels(a, {{"k", "2"}, {"j", "3"}});
  EXPECT_EQ(a.Labels, (std::map<std::string, std::string>{{"j", "3"}, {"k", "2"}}));
  AddAnnotations(a, {});
  EXPECT_TRUE(a.Annotations.empty());
  AddAnnotations(a, {{"x", "y"}});
  EXPECT_EQ(a.Annotations.at("x"), "y");
}

TEST(Labels, KorvatLabels) {
  std::string d(kKorvatLabelDomain);
  std::string dotless = d;
  dotless[dotless.find('.')] = 'X';  // the domain's dot matches any character
  struct {
    std::string key;
    bool copied;
  } cases[] = {{d + "/name", true},
               {"team." + d + "/owner", true},
               {"abc9" + d + "/x", true},
               {dotless + "/x", true},
               {"Team." + d + "/owner", false},
               {"x-y." + d + "/z", false},
               {"other.io/" + d + "/x", false},
               {d, false},
               {"plain", false}};
  v1::Asset other;
  for (const auto& c : cases) other.Labels[c.key] = "v";
  v1::Asset a;
  AddKorvatLabels(a, &other);
  for (const auto& c : cases) EXPECT_EQ(a.Labels.count(c.key), c.copied ? 1u : 0u) << c.key;
  AddKorvatLabels(a, nullptr);
}

TEST(Platform, MergeOverridesNonEmpty) {
  v1::Platform target;
  target.Name = "a";
  target.Family = {"x"};
  target.Labels["k"] = "1";
  v1::Platform other;
  other.Family = {"y"};
  other.Labels = {{"k", "2"}, {"j", "3"}};
  other.Version = "9";
  Merge(&target, &other);
  EXPECT_EQ(target.Name, "a");
  EXPECT_EQ(target.Family, std::vector<std::string>{"y"});
  EXPECT_EQ(target.Labels, (std::map<std::string, std::string>{{"j", "3"}, {"k", "2"}}));
  EXPECT_EQ(target.Version, "9");
  Merge(&target, nullptr);
  Merge(nullptr, &other);  // logged, nothing else
}

TEST(Platform, MergePlatformIntoAsset) {
  v1::Asset a;
  MergePlatform(a, PlatformTitled("T"));
  ASSERT_TRUE(a.Platform);
  EXPECT_EQ(a.Platform->Title, "T");
  auto more = std::make_unique<v1::Platform>();
  more->Name = "junos";
  MergePlatform(a, std::move(more));
  EXPECT_EQ(a.Platform->Title, "T");
  EXPECT_EQ(a.Platform->Name, "junos");
}

TEST(Platform, IsFamily) {
  v1::Platform p;
  p.Family = {"unix", "os"};
  EXPECT_TRUE(IsFamily(&p, "os"));
  EXPECT_FALSE(IsFamily(&p, "OS"));
  EXPECT_FALSE(IsFamily(nullptr, "os"));
}

TEST(Platform, PrettyTitleTable) {
  struct {
    std::vector<std::string> family;
    std::string title, runtime, kind, want;
  } cases[] = {
      {{"os"}, "Ubuntu", "aws-ec2-instance", "", "Ubuntu, AWS EC2 Instance"},
      {{"os"}, "", "", "baremetal", "Bare metal system"},
      {{"os"}, "Debian Container", "", "container", "Debian Container"},
      {{"os"}, "Docker", "docker-container", "", "Docker Container"},
      {{"os"}, "Debian", "something-else", "baremetal", "Debian"},
      {{"k8s-workload"}, "Deploy", "k8s-manifest", "", "Deploy, Kubernetes Manifest File"},
      {{"linux"}, "Ubuntu", "aws-ec2-instance", "", "Ubuntu"},
      {{"os"}, "", "", "", ""},
      {{"os"}, "VM", "", "virtualmachine-image", "VM, Virtual machine image"},
  };
  for (const auto& c : cases) {
    v1::Platform p;
    p.Family = c.family;
    p.Title = c.title;
    p.Runtime = c.runtime;
    p.Kind = c.kind;
    EXPECT_EQ(PrettyTitle(&p), c.want) << c.title << "/" << c.runtime << "/" << c.kind;
  }
  EXPECT_EQ(PrettyTitle(nullptr), "");
}

TEST(Config, ToUrlTable) {
  struct {
    std::string type, host, path;
    bool tls;
    std::string want;
  } cases[] = {
      {"ssh", "10.0.0.1", "", false, "ssh://10.0.0.1"},
      {"ssh", "10.0.0.1", "", true, "tls://10.0.0.1"},
      {"ssh", "10.0.0.1", "etc", false, "ssh://10.0.0.1/etc"},
      {"ssh", "10.0.0.1", "/etc", false, "ssh://10.0.0.1/etc"},
      {"docker", "sha256:abc", "", false, "docker://abc"},
      {"docker", "sha256:", "", false, "docker://"},
      {"docker", "sha256:ab:sha256:cd", "", false, "docker://ab:cd"},
      {"docker", "xsha256:ab", "", false, "docker://xsha256:ab"},
  };
  for (const auto& c : cases) {
    v1::Config cfg;
    cfg.Type = c.type;
    cfg.Host = c.host;
    cfg.Path = c.path;
    cfg.Port = 22;
    if (c.tls) cfg.Options["tls"] = "";
    EXPECT_EQ(ToUrl(cfg), c.want);
  }
}

TEST(Config, CloneResetsIdAndCopiesDeeply) {
  v1::Config c;
  c.Id = 7;
  c.Options["port"] = "830";
  c.Credentials.push_back(std::make_unique<v1::Credential>());
  c.Credentials[0]->User = "u";
  c.Discover = std::make_unique<v1::Discovery>();
  c.Discover->Targets = {"auto"};
  c.Discover->Filter["f"] = "1";

  auto copy = Clone(&c);
  EXPECT_EQ(copy->Id, 0u);
  EXPECT_EQ(c.Id, 7u);
  copy->Options["port"] = "22";
  copy->Credentials[0]->User = "x";
  EXPECT_EQ(c.Options["port"], "830");
  EXPECT_EQ(c.Credentials[0]->User, "u");
  EXPECT_EQ(copy->Discover->Targets, std::vector<std::string>{"auto"});

  auto bare = Clone(&c, {WithoutDiscovery(), WithParentConnectionID(3)});
  ASSERT_TRUE(bare->Discover);
  EXPECT_TRUE(bare->Discover->Targets.empty());
  EXPECT_TRUE(bare->Discover->Filter.empty());
  EXPECT_EQ(bare->ParentConnectionId, 3u);

  auto filters = Clone(&c, {WithoutDiscovery(), WithFilters()});
  EXPECT_TRUE(filters->Discover->Targets.empty());
  EXPECT_EQ(filters->Discover->Filter.at("f"), "1");

  v1::Config plain;
  auto withFilters = Clone(&plain, {WithFilters()});
  ASSERT_TRUE(withFilters->Discover);
  EXPECT_TRUE(withFilters->Discover->Filter.empty());
  EXPECT_EQ(Clone(nullptr), nullptr);
}

TEST(Errors, ProviderTypeMismatch) {
  EXPECT_EQ(ErrProviderTypeMismatch().Message(), "provider type does not match");
}

}  // namespace
}  // namespace kyt::inventory
