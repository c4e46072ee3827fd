// One connection's runtime: its connection, resources and callback, the resource functions the
// provider fills in, and the recorded and shared data read through the host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "plugin/connection.h"
#include "plugin/protocol.h"
#include "plugin/resources.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::upstream {
class UpstreamClient;
}

namespace kyt::plugin {

struct Runtime;

// The function types of a provider's resources. Their names end in Fn so that none is also the
// name of the Runtime member holding it: the member CreateResource is a CreateNamedResourceFn, a
// factory's Create a CreateResourceFn.
using CreateNamedResourceFn =
    std::function<kyt::Result<ResourcePtr>(Runtime&, const std::string& name, types::Args args)>;
using NewResourceFn =
    std::function<kyt::Result<ResourcePtr>(Runtime&, const std::string& name, types::Args args)>;
// Always answers; a field's failure travels inside the reply.
using GetDataFn = std::function<std::unique_ptr<pb::DataRes>(
    const ResourcePtr&, const std::string& field, const types::Args& args)>;
// Answers as GetData would from what is already computed, never waiting on anything; null when
// the field still needs computing.
using PeekDataFn = std::function<std::unique_ptr<pb::DataRes>(
    const ResourcePtr&, const std::string& field, const types::Args& args)>;
using SetDataFn = std::function<kyt::Status(const ResourcePtr&, const std::string& field,
                                            const types::RawDataPtr& value)>;
using CreateResourceFn = std::function<kyt::Result<ResourcePtr>(Runtime&, types::Args args)>;
using ParseArgsFn =
    std::function<kyt::Result<std::pair<types::Args, ResourcePtr>>(Runtime&, types::Args args)>;

// One per resource name, kept by the provider; the framework never calls these itself.
struct ResourceFactory {
  ParseArgsFn Init;  // may be empty
  CreateResourceFn Create;
};

// One connection's state. Filled by the provider's factory before registration; afterwards only
// Resources is replaced, once, by AddRuntime.
struct Runtime {
  std::shared_ptr<::kyt::plugin::Connection> Connection;
  std::shared_ptr<::kyt::plugin::Resources> Resources;
  std::shared_ptr<::kyt::plugin::ProviderCallback> Callback;
  bool HasRecording = false;
  CreateNamedResourceFn CreateResource;
  NewResourceFn NewResource;
  GetDataFn GetData;
  SetDataFn SetData;
  PeekDataFn PeekData;  // may be empty: every data request then goes to GetData
  std::shared_ptr<::kyt::upstream::UpstreamClient> Upstream;

  // The recorded fields of one instance, without resource-valued ones; empty when the host has no
  // record.
  kyt::Result<types::Args> ResourceFromRecording(const std::string& name, const std::string& id);
  // One recorded field with the resources it refers to brought back; null when there is none.
  kyt::Result<types::RawDataPtr> FieldResourceFromRecording(const std::string& name,
                                                            const std::string& id,
                                                            const std::string& field);
  // Resources and fields of other providers, through the host.
  kyt::Result<ResourcePtr> CreateSharedResource(const std::string& name, const types::Args& args);
  kyt::Result<types::RawDataPtr> GetSharedData(const std::string& name, const std::string& id,
                                               const std::string& field);

  // Replaces resource references inside a recorded value by live instances.
  kyt::Result<types::HostValue> initResourcesFromRecording(const types::HostValue& value,
                                                           const types::Type& type);
};

}  // namespace kyt::plugin
