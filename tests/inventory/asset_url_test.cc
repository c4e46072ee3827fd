#include "inventory/asset_url.h"

#include <gtest/gtest.h>

#include "utils/strings.h"

namespace kyt::inventory {
namespace {

std::unique_ptr<v1::AssetUrlBranch> Node(std::string key) {
  auto n = std::make_unique<v1::AssetUrlBranch>();
  n->Key = std::move(key);
  return n;
}

TEST(AssetUrlBranch, ValidatesValues) {
  const std::string pattern_refusal = "' must only contain valid characters: ^[A-Za-z0-9_ .-]+$";
  struct Case {
    const char* what;
    std::string value;
    std::string error;
  } cases[] = {
      {"200 valid bytes", std::string(200, 'a'), ""},
      {"201 bytes", std::string(100, 'a') + std::string(101, 'b'),
       "asset url branch value is too long: " + std::string(100, 'a') + "..."},
      {"too long is checked before the characters", std::string(201, '/'),
       "asset url branch value is too long: " + std::string(100, '/') + "..."},
      {"empty", "", "asset url branch value cannot be empty"},
      {"catch-all", "*", ""},
      {"star inside a value", "a*", "asset url branch value 'a*" + pattern_refusal},
      {"blanks, dots, hyphens, underscores", "Red Hat 9.2-rc_1", ""},
      {"slash", "a/b", "asset url branch value 'a/b" + pattern_refusal},
      {"line break", "a\nb", "asset url branch value 'a\nb" + pattern_refusal},
      {"non-ASCII letter", "\xc3\xa9t\xc3\xa9",
       "asset url branch value '\xc3\xa9t\xc3\xa9" + pattern_refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ValidateBranchValue(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// technology -> os -> platform (debian: version leaf without values; "*": family) plus a value
// whose entry holds no node.
std::unique_ptr<v1::AssetUrlBranch> Tree() {
  auto root = Node("technology");
  auto os = Node("platform");
  os->Values["debian"] = Node("version");
  os->Values["*"] = Node("family");
  os->Values["*"]->Values["x"] = Node("leaf");
  root->Values["os"] = std::move(os);
  root->Values["gone"] = nullptr;
  return root;
}

TEST(AssetUrlBranch, FindsPaths) {
  auto root = Tree();
  const auto* os = root->Values["os"].get();
  const auto* debian = os->Values.at("debian").get();
  const auto* fallback = os->Values.at("*").get();
  struct Case {
    const char* what;
    AssetUrlChain chain;
    const v1::AssetUrlBranch* node;
    std::string value;
    std::string error;
  } cases[] = {
      {"empty chain", {}, root.get(), "", ""},
      {"one pair ends on the receiver", {{"technology", "anything"}}, root.get(), "anything", ""},
      {"exact value", {{"technology", "os"}, {"platform", "debian"}}, os, "debian", ""},
      {"exact value wins over the catch-all",
       {{"technology", "os"}, {"platform", "debian"}, {"version", "12"}},
       debian,
       "12",
       ""},
      {"unknown value continues on the catch-all",
       {{"technology", "os"}, {"platform", "arch"}, {"family", "x"}},
       fallback,
       "x",
       ""},
      {"catch-all child's key is compared",
       {{"technology", "os"}, {"platform", "arch"}, {"version", "1"}},
       nullptr,
       "",
       "asset url path key is invalid (expected 'family', got 'version')"},
      {"first key wrong",
       {{"Technology", "os"}},
       nullptr,
       "",
       "asset url path key is invalid (expected 'technology', got 'Technology')"},
      {"bad value in the middle",
       {{"technology", "o/s"}, {"platform", "debian"}},
       nullptr,
       "",
       "asset url branch value 'o/s' must only contain valid characters: ^[A-Za-z0-9_ .-]+$"},
      {"bad last value is still checked",
       {{"technology", "os"}, {"platform", ""}},
       nullptr,
       "",
       "asset url branch value cannot be empty"},
      {"past a node without values",
       {{"technology", "os"}, {"platform", "debian"}, {"version", "12"}, {"x", "y"}},
       nullptr,
       "",
       "asset url search ended prematurely, no more keys in this chain"},
      {"value without branch or catch-all",
       {{"technology", "net"}, {"platform", "a"}},
       nullptr,
       "",
       "cannot find asset url branch for 'technology=net'"},
      {"a key of a mebibyte is quoted cut",
       {{std::string(1 << 20, 'k'), "os"}},
       nullptr,
       "",
       "asset url path key is invalid (expected 'technology', got '" +
           std::string(kShownTextMax, 'k') + std::string(kEllipsis) + "')"},
      {"entry without a node",
       {{"technology", "gone"}, {"platform", "a"}},
       nullptr,
       "",
       "ran into premature end for asset url branch 'technology=gone'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = FindPath(*root, c.chain);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->node, c.node);
      EXPECT_EQ(got->value, c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(AssetUrlBranch, ChainLengthLimit) {
  // A line of 100 nodes, each reached from the one before through its catch-all.
  auto root = Node("k");
  std::vector<const v1::AssetUrlBranch*> line = {root.get()};
  v1::AssetUrlBranch* tip = root.get();
  for (int i = 1; i < 100; ++i) {
    tip->Values["*"] = Node("k");
    tip = tip->Values["*"].get();
    line.push_back(tip);
  }
  AssetUrlChain chain(100, KV{"k", "v"});
  auto walked = FindPath(*root, chain);
  ASSERT_TRUE(walked) << walked.error().Message();
  EXPECT_EQ(walked->node, line.back());

  // One more pair fails before any key is compared.
  AssetUrlChain too_long(101, KV{"wrong", "v"});
  auto refused = FindPath(*root, too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "asset url branch path is too long");
}

}  // namespace
}  // namespace kyt::inventory
