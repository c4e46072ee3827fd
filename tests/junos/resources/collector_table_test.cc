// The collectors wired into the lazy fields and init steps: they read the runtime's device and
// create through the binding layer.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "junos/resources/bindings.h"
#include "junos/resources/collector_table.h"
#include "junos/resources/testing/fixture.h"
#include "utils/panic.h"

namespace kyt::junos::resources {
namespace {

using testing::A;
using types::StringData;

// Runs the provider's real collector table over a scripted device, then checks that the table's
// keys agree with the resource schema. The fixture cases put replies on the runtime's device,
// create a resource through Bindings and read its fields with GetData, which is when a collector
// asks the device. The join cases need no device: they pass the table, as built or altered, to
// CheckCollectorJoin and look at whether it panics and with what text. Runtime and records keep
// each other alive, so TearDown has to drop the caches after each fixture case.
class CollectorTableTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::DropRuntimes(); }
  std::shared_ptr<testing::TestRuntime> rt = testing::NewTestRuntime();
  Bindings b{JunosCollectors()};
};

TEST_F(CollectorTableTest, FieldsReadTheRuntimesDevice) {
  // The device looks replies up by the exact request text, so this key must match byte for byte
  // what the collector sends.
  rt->device->replies["<get-interface-information/>"] =
      "<rpc-reply><interface-information><physical-interface><name>ge-0/0/0</name>"
      "</physical-interface></interface-information></rpc-reply>";
  // SystemInfo hands this out without a request, so the system field adds nothing to the request
  // count.
  rt->device->info = SystemInformation{"srx345", "junos", "21.4R3", "SN1", "fw1"};
  auto root = b.NewResource(rt, "junos", {});
  ASSERT_TRUE(root);
  std::unique_ptr<pb::DataRes> interfaces = b.GetData(**root, "interfaces");
  EXPECT_EQ(interfaces->Error, "");
  ASSERT_TRUE(interfaces->Data);
  ASSERT_EQ(interfaces->Data->Array.size(), 1u);
  EXPECT_EQ(interfaces->Data->Array[0]->Value, "junos.interface/ge-0/0/0");
  EXPECT_EQ(rt->cache.count({"junos.interface", "junos.interface/ge-0/0/0"}), 1u);
  std::unique_ptr<pb::DataRes> system = b.GetData(**root, "system");
  ASSERT_TRUE(system->Data);
  EXPECT_EQ(system->Data->Value, "junos.system/SN1");
  // One request covers both reads: interfaces sent it, while system took its id SN1 from the
  // stored system information.
  EXPECT_EQ(rt->device->requests, 1);
}

TEST_F(CollectorTableTest, InitStepGivenArgumentsReadsNoDevice) {
  EXPECT_TRUE(b.NewResource(rt, "junos.dns", A({{"domain", StringData("example.net")}})));
  // The device has no replies here, and ExecRPC counts a request before looking one up, so even a
  // failed attempt would show.
  EXPECT_EQ(rt->device->requests, 0);
}

TEST(BindingRuntime, NeedsItsDevice) {
  try {
    testing::TestRuntime rt(nullptr);
    FAIL() << "no stop";
  } catch (const kyt::Panic& p) {
    EXPECT_STREQ(p.what(), "a binding runtime needs its device");
  }
}

TEST(CollectorJoin, ThisProvidersTableJoinsTheSchema) {
  EXPECT_NO_THROW(CheckCollectorJoin(JunosCollectors()));
}

TEST(CollectorJoin, MismatchesAreNamed) {
  // These two only fill a slot under a key; the messages expected below speak of keys, not of what
  // a collector returns.
  auto noop = [](FieldContext&) -> Result<types::HostValue> { return types::HostValue{}; };
  auto noInit = [](FieldContext&, types::Args a) -> Result<InitResult> {
    return InitResult{std::move(a), nullptr};
  };
  struct Case {
    std::string what;
    std::function<void(CollectorTable&)> change;
    std::string message;  // after the common prefix
  } cases[] = {
      {"missing collector", [](CollectorTable& t) { t.fields.erase("junos.interfaces"); },
       "no collector for junos.interfaces"},
      {"missing lazy sub-resource field",
       [](CollectorTable& t) { t.fields.erase("junos.firewallFilter.terms"); },
       "no collector for junos.firewallFilter.terms"},
      {"collector of a plain field",
       [&](CollectorTable& t) { t.fields.emplace("junos.interface.mtu", noop); },
       "a collector for junos.interface.mtu, which is no lazy field"},
      {"collector of an unknown field",
       [&](CollectorTable& t) { t.fields.emplace("junos.nope", noop); },
       "a collector for junos.nope, which is no lazy field"},
      {"missing init step", [](CollectorTable& t) { t.inits.erase("junos.dns"); },
       "no init step for junos.dns"},
      {"init step of a type without one",
       [&](CollectorTable& t) { t.inits.emplace("junos.vlan", noInit); },
       "an init step for junos.vlan, which has none"},
      {"several, missing ones first",
       [&](CollectorTable& t) {
         // Added as b then a, with the erase last, so the expected text shows the report's own
         // order: missing keys first, then extra ones by name.
         t.fields.emplace("junos.b", noop);
         t.fields.emplace("junos.a", noop);
         t.fields.erase("asset.purl");
       },
       "no collector for asset.purl; a collector for junos.a, which is no lazy field; a collector "
       "for junos.b, which is no lazy field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table for each case keeps one case's edit from showing up in the next one's message.
    CollectorTable t = JunosCollectors();
    c.change(t);
    try {
      CheckCollectorJoin(t);
      ADD_FAILURE() << "accepted";
    } catch (const kyt::Panic& p) {
      EXPECT_EQ(std::string(p.what()), "collectors do not match the resource schema: " + c.message);
    }
  }
}

}  // namespace
}  // namespace kyt::junos::resources
