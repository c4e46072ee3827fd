// The executor's runtime interface: every operation a host implements, with its signature, and the
// fake runtime of the test kit answering the ones the executor does not call.
#include "llx/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "llx/testing/fake_runtime.h"

namespace kyt::llx {
namespace {

// A changed signature fails here, not in a host that implements the interface.
static_assert(std::is_same_v<decltype(&Runtime::AssetZRK), std::string (Runtime::*)() const>);
static_assert(std::is_same_v<decltype(&Runtime::AssetUpdated), void (Runtime::*)(const Asset&)>);
static_assert(std::is_same_v<decltype(&Runtime::Close), void (Runtime::*)()>);
static_assert(
    std::is_same_v<decltype(&Runtime::Recording), std::shared_ptr<Recording> (Runtime::*)() const>);
static_assert(std::is_same_v<decltype(&Runtime::SetRecording),
                             kyt::Status (Runtime::*)(std::shared_ptr<Recording>)>);
static_assert(
    std::is_same_v<decltype(&Runtime::Unregister), kyt::Status (Runtime::*)(const std::string&)>);
static_assert(std::is_abstract_v<Recording>);

// A recording that keeps nothing: the seven operations are all a host must give.
class EmptyRecording final : public Recording {
 public:
  void AddData(uint32_t, const std::string&, const std::string&, const std::string&,
               const types::RawDataPtr&) override {}
  void EnsureAsset(const Asset&, const std::string&, uint32_t) override {}
  std::map<std::string, ResourceRecording> GetAssetData(const std::string&) override { return {}; }
  std::vector<Asset> GetAssets() override { return {}; }
  std::optional<types::RawDataPtr> GetData(uint32_t, const std::string&, const std::string&,
                                           const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::map<std::string, types::RawDataPtr>> GetResource(uint32_t, const std::string&,
                                                                      const std::string&) override {
    return std::nullopt;
  }
  kyt::Status Save() override { return {}; }
};

TEST(Runtime, TheOperationsTheExecutorDoesNotCall) {
  auto fake = std::make_shared<testing::FakeRuntime>();
  Runtime& r = *fake;
  EXPECT_EQ(r.AssetZRK(), "");
  Asset asset;
  asset.Zrk = "//assets.example/devices/r1";
  r.AssetUpdated(asset);
  EXPECT_EQ(r.AssetZRK(), "//assets.example/devices/r1");

  EXPECT_EQ(r.Recording(), nullptr);
  auto recording = std::make_shared<EmptyRecording>();
  ASSERT_TRUE(r.SetRecording(recording));
  EXPECT_EQ(r.Recording(), recording);
  EXPECT_TRUE(r.Recording()->GetAssets().empty());

  r.Close();
  EXPECT_EQ(fake->Closes(), 1);
  EXPECT_TRUE(r.Unregister("w1"));
  EXPECT_EQ(fake->Unregistered(), std::vector<std::string>{"w1"});
}

}  // namespace
}  // namespace kyt::llx
