// One connection's runtime: its connection, resource cache and callback, and the provider's
// resource functions.
#pragma once

#include <memory>

#include "plugin/connection.h"
#include "plugin/protocol.h"
#include "plugin/resource_functions.h"
#include "plugin/resources.h"

namespace kyt::upstream {
class UpstreamClient;
}

namespace kyt::plugin {

// One connection's state. Filled by the provider's factory before registration, Functions
// included (AddRuntime refuses a runtime without them); afterwards only Resources is replaced,
// once, by AddRuntime.
struct Runtime {
  std::shared_ptr<::kyt::plugin::Connection> Connection;
  std::shared_ptr<::kyt::plugin::Resources> Resources;
  std::shared_ptr<::kyt::plugin::ProviderCallback> Callback;
  bool HasRecording = false;
  std::shared_ptr<ResourceFunctions> Functions;
  std::shared_ptr<::kyt::upstream::UpstreamClient> Upstream;
};

}  // namespace kyt::plugin
