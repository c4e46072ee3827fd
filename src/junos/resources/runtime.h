// What the binding layer needs of a connection runtime: its resource cache, its recording and the
// device behind it. The provider adapts the framework's runtime to this (plugin_binding.h); tests
// use a small fixture.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "inventory/inventory.kyt.h"
#include "junos/device/device.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::junos::resources {

// What a runtime's connection object offers the binding layer: the device its collectors read and
// the asset it was opened for. The provider's connection implements it.
class AssetConnection {
 public:
  virtual ~AssetConnection() = default;
  // Never null.
  virtual std::shared_ptr<Device> JunosDevice() const = 0;
  // A copy of the platform of the asset; null when it has none.
  virtual std::unique_ptr<tarvoln::providers::v1::Platform> AssetPlatform() const = 0;
};

class BindingRuntime {
 public:
  virtual ~BindingRuntime() = default;
  // The runtime's concurrent resource cache; keys are the resource name, one NUL byte and the
  // id. Get gives null when nothing is cached under the key.
  virtual types::ResourcePtr Cached(const std::string& key) = 0;
  virtual void Cache(const std::string& key, types::ResourcePtr resource) = 0;
  virtual bool HasRecording() = 0;
  // The recorded fields of one instance without its resource-valued fields; empty when the host
  // has no recording of it.
  virtual Result<types::Args> ResourceFromRecording(const std::string& name,
                                                    const std::string& id) = 0;
  // One recorded field with its resources made live again; null when there is none.
  virtual Result<types::RawDataPtr> FieldResourceFromRecording(const std::string& name,
                                                               const std::string& id,
                                                               const std::string& field) = 0;
  // The runtime's connection object; null when it is not a Junos one (or is gone).
  virtual std::shared_ptr<const AssetConnection> Connection() = 0;
};

using RuntimePtr = std::shared_ptr<BindingRuntime>;

}  // namespace kyt::junos::resources
