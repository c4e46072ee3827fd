// What the binding layer needs of a connection runtime: the device its collectors read, the
// asset's platform, and the framework's resource cache and the host's recording. The provider's
// glue (junos/provider/plugin_binding.h) is the one that serves; tests use a small fixture.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "inventory/inventory.kyt.h"
#include "junos/device/device.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::junos::resources {

class BindingRuntime {
 public:
  // `device` is never null: a runtime of this provider always has its device.
  BindingRuntime(std::shared_ptr<Device> device, bool has_recording);
  virtual ~BindingRuntime() = default;

  // The device the collectors read.
  Device& JunosDevice() const { return *device_; }
  // Whether the host holds a recording that fields and instances are looked up in first.
  bool HasRecording() const { return has_recording_; }

  // A copy of the asset's platform as far as it is known; null while it has none.
  virtual std::unique_ptr<tarvoln::providers::v1::Platform> AssetPlatform() const = 0;
  // The runtime's concurrent resource cache, by resource name and instance id. Cached gives null
  // when nothing is cached under them; Cache replaces what is.
  virtual types::ResourcePtr Cached(std::string_view name, std::string_view id) = 0;
  virtual void Cache(std::string_view name, std::string_view id, types::ResourcePtr resource) = 0;
  // The recorded fields of one instance without its resource-valued fields; empty when the host
  // has no recording of it.
  virtual Result<types::Args> ResourceFromRecording(const std::string& name,
                                                    const std::string& id) = 0;
  // One recorded field with its resources made live again; null when there is none.
  virtual Result<types::RawDataPtr> FieldResourceFromRecording(const std::string& name,
                                                               const std::string& id,
                                                               const std::string& field) = 0;

 protected:
  bool has_recording_;

 private:
  std::shared_ptr<Device> device_;
};

using RuntimePtr = std::shared_ptr<BindingRuntime>;

}  // namespace kyt::junos::resources
