// The provider binary under test, started as a host starts it.
#pragma once

#include <memory>

#include "tools/host/provider_host.h"
#include "utils/error.h"
#include "utils/testing/child_reports.h"

namespace kyt::host::testing {

// Its standard error is shown with the test's output. `o.provider` is the binary's by default.
inline Result<std::unique_ptr<ProviderHost>> LaunchProvider(LaunchOptions o = {}) {
  if (o.provider.empty()) o.provider = KYT_PROVIDER_PATH;
  o.on_log = kyt::testing::ChildStderr("junos-provider");
  return ProviderHost::Launch(o);
}

}  // namespace kyt::host::testing
