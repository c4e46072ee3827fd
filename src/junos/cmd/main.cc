// The provider binary: the framework's service with its memoizer, wrapped in the Junos provider
// service, served as the plug-in "provider" until the host shuts it down.
#include <chrono>
#include <cstdio>
#include <memory>

#include "junos/provider/service.h"
#include "llx/library.h"
#include "memoize/memoizer.h"
#include "plugin/start.h"
#include "utils/panic.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  try {
    // The query library's tables are filled and checked before anything is served.
    kyt::llx::StartQueryLibrary();
  } catch (const kyt::Panic& p) {
    std::fprintf(stderr, "panic: %s\n", p.what());
    return 2;
  }
  auto service = std::make_shared<kyt::junos::provider::Service>(kyt::memoize::New(3h, 6h));
  return kyt::plugin::Start(argc, argv, service);
}
