// The types through which the framework, a concrete provider and the gRPC adapter meet: the two
// protocol interfaces, the per-connection runtime with its resource functions, the base connection
// and the concurrent resource cache.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "plugin/plugin.kyt.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::upstream {
class UpstreamClient;
}

namespace kyt::plugin {

namespace pb = ::tarvoln::providers::v1;

// A framework resource is mutable (its fields fill lazily); the value model holds it read-only.
using ResourcePtr = std::shared_ptr<kyt::Resource>;

// A reply may be absent (null) without an error.
template <class T>
using Reply = kyt::Result<std::unique_ptr<T>>;

// What the host offers back to a provider over the dialled-back connection.
class ProviderCallback {
 public:
  virtual ~ProviderCallback() = default;
  virtual kyt::Status Collect(const pb::DataRes& req) = 0;
  virtual Reply<pb::DataRes> GetData(const pb::DataReq& req) = 0;
  virtual Reply<pb::ResourceData> GetRecording(const pb::DataReq& req) = 0;
};

// What a provider offers to the host. Requests are the caller's; an implementation may change them
// (a connect writes the connection id into the request's asset).
class ProviderPlugin {
 public:
  virtual ~ProviderPlugin() = default;
  virtual Reply<pb::ConnectRes> Connect(pb::ConnectReq& req,
                                        std::shared_ptr<ProviderCallback> callback) = 0;
  virtual Reply<pb::DisconnectRes> Disconnect(pb::DisconnectReq& req) = 0;
  virtual Reply<pb::DataRes> GetData(pb::DataReq& req) = 0;
  virtual Reply<pb::HeartbeatRes> Heartbeat(pb::HeartbeatReq& req) = 0;
  virtual Reply<pb::ConnectRes> MockConnect(pb::ConnectReq& req,
                                            std::shared_ptr<ProviderCallback> callback) = 0;
  virtual Reply<pb::ParseCLIRes> ParseCLI(pb::ParseCLIReq& req) = 0;
  virtual Reply<pb::ShutdownRes> Shutdown(pb::ShutdownReq& req) = 0;
  virtual Reply<pb::StoreRes> StoreData(pb::StoreReq& req) = 0;

  // Answers a data request at once when that needs no waiting (a field already computed), so the
  // server may answer it on its own thread; nullopt sends the request on to GetData.
  virtual std::optional<Reply<pb::DataRes>> GetDataNow(pb::DataReq&) { return std::nullopt; }
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual uint32_t ID() const = 0;
  // 0 when there is no parent.
  virtual uint32_t ParentID() const = 0;
};

// A connection object that also offers Close is closed when its runtime goes away.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close() = 0;
};

class Resources {
 public:
  virtual ~Resources() = default;
  // {nullptr, false} for an absent key.
  virtual std::pair<ResourcePtr, bool> Get(const std::string& key) const = 0;
  // Replaces any earlier resource under the key.
  virtual void Set(const std::string& key, ResourcePtr resource) = 0;
};

// The resource cache: a concurrent map that any thread may read and write. Nothing is removed.
class ResourceCache final : public Resources {
 public:
  std::pair<ResourcePtr, bool> Get(const std::string& key) const override;
  void Set(const std::string& key, ResourcePtr resource) override;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, ResourcePtr> items_;
};

// Resource name, one NUL byte, instance id.
std::string CacheKey(std::string_view name, std::string_view id);

// The base connection record that provider connections embed.
class BaseConnection : public Connection {
 public:
  BaseConnection(uint32_t id, uint32_t parentId) : id_(id), parent_id_(parentId) {}
  uint32_t ID() const override { return id_; }
  uint32_t ParentID() const override { return parent_id_; }

 private:
  uint32_t id_;
  uint32_t parent_id_;
};

// Parent id from the asset's first connection configuration, 0 without one.
std::shared_ptr<Connection> NewConnection(uint32_t id, const pb::Asset* asset);
uint32_t ParentIDOf(const pb::Asset* asset);

struct Runtime;

using CreateNamedResource =
    std::function<kyt::Result<ResourcePtr>(Runtime&, const std::string& name, types::Args args)>;
using NewResource =
    std::function<kyt::Result<ResourcePtr>(Runtime&, const std::string& name, types::Args args)>;
// Always answers; a field's failure travels inside the reply.
using GetData = std::function<std::unique_ptr<pb::DataRes>(
    const ResourcePtr&, const std::string& field, const types::Args& args)>;
// Answers as GetData would from what is already computed, never waiting on anything; null when
// the field still needs computing.
using PeekData = std::function<std::unique_ptr<pb::DataRes>(
    const ResourcePtr&, const std::string& field, const types::Args& args)>;
using SetData = std::function<kyt::Status(const ResourcePtr&, const std::string& field,
                                          const types::RawDataPtr& value)>;
using CreateResource = std::function<kyt::Result<ResourcePtr>(Runtime&, types::Args args)>;
using ParseArgsFun =
    std::function<kyt::Result<std::pair<types::Args, ResourcePtr>>(Runtime&, types::Args args)>;

// One per resource name, kept by the provider; the framework never calls these itself.
struct ResourceFactory {
  ParseArgsFun Init;  // may be empty
  ::kyt::plugin::CreateResource Create;
};

// One connection's state. Filled by the provider's factory before registration; afterwards only
// Resources is replaced, once, by AddRuntime.
struct Runtime {
  std::shared_ptr<::kyt::plugin::Connection> Connection;
  std::shared_ptr<::kyt::plugin::Resources> Resources;
  std::shared_ptr<::kyt::plugin::ProviderCallback> Callback;
  bool HasRecording = false;
  ::kyt::plugin::CreateNamedResource CreateResource;
  ::kyt::plugin::NewResource NewResource;
  ::kyt::plugin::GetData GetData;
  ::kyt::plugin::SetData SetData;
  ::kyt::plugin::PeekData PeekData;  // may be empty: every data request then goes to GetData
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
