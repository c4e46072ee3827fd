// The collectors wired into the lazy fields and init steps: they read the runtime's device and
// create through the binding layer.
#include <gtest/gtest.h>

#include "fixture.h"
#include "junos/resources/bindings.h"
#include "junos/resources/collector_table.h"
#include "utils/panic.h"

namespace kyt::junos::resources {
namespace {

using testing::A;
using types::StringData;

class CollectorTableTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::DropRuntimes(); }
  std::shared_ptr<testing::TestRuntime> rt = testing::NewTestRuntime();
  Bindings b{JunosCollectors()};
};

TEST_F(CollectorTableTest, FieldsReadTheRuntimesDevice) {
  rt->device->replies["<get-interface-information/>"] =
      "<rpc-reply><interface-information><physical-interface><name>ge-0/0/0</name>"
      "</physical-interface></interface-information></rpc-reply>";
  rt->device->info = SystemInformation{"srx345", "junos", "21.4R3", "SN1", "fw1"};
  auto root = b.NewResource(rt, "junos", {});
  ASSERT_TRUE(root);
  FieldReply interfaces = b.GetData(**root, "interfaces");
  EXPECT_EQ(interfaces.error, "");
  ASSERT_TRUE(interfaces.data);
  ASSERT_EQ(interfaces.data->Array.size(), 1u);
  EXPECT_EQ(interfaces.data->Array[0]->Value, "junos.interface/ge-0/0/0");
  EXPECT_EQ(rt->cache.count(CacheKey("junos.interface", "junos.interface/ge-0/0/0")), 1u);
  FieldReply system = b.GetData(**root, "system");
  ASSERT_TRUE(system.data);
  EXPECT_EQ(system.data->Value, "junos.system/SN1");
  EXPECT_EQ(rt->device->requests, 1);
}

TEST_F(CollectorTableTest, RuntimeWithoutJunosDevice) {
  rt->device = nullptr;
  // An init step given arguments never looks at the connection.
  EXPECT_TRUE(b.NewResource(rt, "junos.dns", A({{"domain", StringData("example.net")}})));
  auto root = b.NewResource(rt, "junos", {});
  ASSERT_TRUE(root);
  try {
    b.GetData(**root, "interfaces");
    FAIL() << "no stop";
  } catch (const kyt::Panic& p) {
    EXPECT_STREQ(p.what(), "connection is not a Junos connection");
  }
}

}  // namespace
}  // namespace kyt::junos::resources
