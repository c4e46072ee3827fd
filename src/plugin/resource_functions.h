// The resource functions of a provider: what the framework calls to make, read and store the
// resources of one connection. A provider gives each runtime one object that implements them; the
// framework never knows a resource type.
#pragma once

#include <memory>
#include <string>

#include "plugin/plugin.kyt.h"
#include "plugin/resources.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::plugin {

namespace pb = ::tarvoln::providers::v1;

class ResourceFunctions {
 public:
  virtual ~ResourceFunctions() = default;

  // A resource for a data request without id and field; it may read the device (a type's init
  // step). Returns a resource whenever it returns no error. The framework does not cache what it
  // returns: the provider caches the instance itself and answers the one it keeps.
  virtual kyt::Result<ResourcePtr> NewResource(const std::string& name, types::Args args) = 0;

  // A resource from arguments alone, for stored data, the recording road of a data request and
  // the resources inside recorded values. Returns a resource whenever it returns no error; only
  // stored data puts it in the cache, so on the other roads the provider caches it itself.
  virtual kyt::Result<ResourcePtr> CreateResource(const std::string& name, types::Args args) = 0;

  // One field of an instance, computing it when it needs computing. Always answers: a field that
  // does not exist or fails travels inside the reply (its error), never as a failed call.
  virtual std::unique_ptr<pb::DataRes> GetData(const ResourcePtr& resource,
                                               const std::string& field,
                                               const types::Args& args) = 0;

  // GetData's answer from what is computed already, without waiting on anything: it runs on the
  // thread that took the call. Null when the field still needs computing (GetData then answers).
  virtual std::unique_ptr<pb::DataRes> PeekData(const ResourcePtr& resource,
                                                const std::string& field,
                                                const types::Args& args) = 0;

  // Stores one field's value into an instance; fails when the field does not exist or cannot
  // take the value.
  virtual kyt::Status SetData(const ResourcePtr& resource, const std::string& field,
                              const types::RawDataPtr& value) = 0;
};

}  // namespace kyt::plugin
