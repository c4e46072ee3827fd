#include "junos/provider/run.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "junos/connection/junos_connection.h"
#include "junos/provider/service.h"
#include "junos/resources/collector_table.h"
#include "llx/table/library.h"
#include "memoize/memoizer.h"
#include "plugin/start.h"
#include "utils/panic.h"

namespace kyt::junos::provider {

int Run(int argc, const char* const* argv, resources::CollectorTable collectors) {
  using namespace std::chrono_literals;
  std::shared_ptr<const resources::Bindings> bindings;
  try {
    llx::StartQueryLibrary();
    bindings = resources::CheckedBindings(std::move(collectors));
  } catch (const kyt::Panic& p) {
    std::fprintf(stderr, "panic: %s\n", p.what());
    return kStartCheckFailed;
  }
  auto service = std::make_shared<Service>(memoize::New(3h, 6h), std::move(bindings));
  // What a first connect would wait for costs it some 15 ms; hosts connect a moment after the
  // handshake, so it is done while they get there.
  return plugin::Start(argc, argv, service, PrepareFirstConnection);
}

}  // namespace kyt::junos::provider
