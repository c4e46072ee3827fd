// A minimal provider on the framework, for process-level and interop tests: the provider service
// with a test resource layer (resources with text fields and one lazily computed field "lazy"),
// served through the plug-in process layer. Connect adds a runtime for the asset's first
// connection and answers the name "test"; MockConnect fails after the callback was dialled.
// KYT_TESTPROVIDER_GRACE_MS sets how long calls in flight may keep it after the host's shutdown.
// ParseCLI of the connector "terminate" throws on a thread of its own: the way out by terminate.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "plugin/start.h"
#include "plugin/testing/fixture.h"

namespace {

class Provider final : public kyt::plugin::testing::TestProvider {
 public:
  using TestProvider::TestProvider;
  kyt::plugin::Reply<kyt::plugin::pb::ParseCLIRes> ParseCLI(
      kyt::plugin::pb::ParseCLIReq& req) override {
    if (req.Connector == "terminate") {
      std::thread([] { throw std::runtime_error("thrown on the test's request"); }).join();
    }
    return TestProvider::ParseCLI(req);
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto grace = kyt::plugin::kShutdownGrace;
  if (const char* ms = std::getenv("KYT_TESTPROVIDER_GRACE_MS")) {
    grace = std::chrono::milliseconds(std::stol(ms));
  }
  return kyt::plugin::Start(argc, argv, std::make_shared<Provider>(), {}, grace);
}
