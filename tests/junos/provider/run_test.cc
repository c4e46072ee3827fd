// The provider process's start: a collector table that does not join the schema stops it before
// anything is served.
#include <cstdlib>

#include <gtest/gtest.h>

#include "junos/provider/run.h"

namespace kyt::junos::provider {
namespace {

TEST(RunDeathTest, MissingCollectorStopsTheProcessWithItsMessage) {
  resources::CollectorTable table = resources::JunosCollectors();
  table.fields.erase("junos.interfaces");
  const char* argv[] = {"junos-provider", nullptr};
  EXPECT_EXIT(std::exit(provider::Run(1, argv, std::move(table))),
              ::testing::ExitedWithCode(kStartCheckFailed),
              "^panic: collectors do not match the resource schema: no collector for "
              "junos.interfaces\n$");
}

}  // namespace
}  // namespace kyt::junos::provider
