// The provider binary: the framework's service with its memoizer, wrapped in the Junos provider
// service, served as the plug-in "provider" until the host shuts it down.
#include <chrono>
#include <memory>

#include "junos/provider/service.h"
#include "memoize/memoizer.h"
#include "plugin/start.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  auto service = std::make_shared<kyt::junos::provider::Service>(kyt::memoize::New(3h, 6h));
  return kyt::plugin::Start(argc, argv, service);
}
