// The provider's glue between the framework and the binding layer: one object per connection that
// is both the framework runtime's resource functions and the binding layer's runtime, which hands
// the collectors the connection's device and the asset's platform.
#pragma once

#include <memory>

#include "junos/provider/device_connection.h"
#include "junos/resources/bindings.h"
#include "plugin/runtime.h"

namespace kyt::junos::provider {

// Gives `rt`, the framework runtime of `conn`, its resource functions over `bindings`. Its
// callback and recording flag are read here, its cache at each use (the framework may still give
// a child connection its parent's).
void BindResources(const std::shared_ptr<plugin::Runtime>& rt,
                   const std::shared_ptr<DeviceConnection>& conn,
                   std::shared_ptr<const resources::Bindings> bindings);

}  // namespace kyt::junos::provider
