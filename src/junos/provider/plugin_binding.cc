/*
 * Joins the framework's runtime to the binding layer with one object that serves both. Calls from
 * the framework for resources and fields go down to the shared bindings, with this object passed
 * along as the runtime of new records. The bindings call back into it for the device, the
 * platform, the cache and recorded values. The cache belongs to the framework runtime and is
 * reached through a weak pointer at each use, while the callback and the recording flag are taken
 * at construction.
 */
#include "junos/provider/plugin_binding.h"

#include <string>
#include <utility>

#include "plugin/recording.h"
#include "utils/strings.h"

namespace kyt::junos::provider {

namespace {

// One connection's runtime as both sides see it: the framework's resource functions over the
// bindings, and the binding layer's runtime (the device, the asset's platform, the cache and the
// recording). It holds the framework runtime weakly, so the records in its cache (which hold this)
// keep none alive.
class BoundRuntime final : public resources::BindingRuntime,
                           public plugin::ResourceFunctions,
                           public std::enable_shared_from_this<BoundRuntime> {
 public:
  // The base is initialised first, so `conn` still holds its connection when JunosDevice() is
  // read; the move into connection_ comes later.
  BoundRuntime(const std::shared_ptr<plugin::Runtime>& rt, std::shared_ptr<DeviceConnection> conn,
               std::shared_ptr<const resources::Bindings> bindings)
      : BindingRuntime(conn->JunosDevice(), rt->HasRecording),
        framework_(rt),
        callback_(rt->Callback),
        connection_(std::move(conn)),
        bindings_(std::move(bindings)) {}

  // The framework's side.
  Result<plugin::ResourcePtr> NewResource(const std::string& name, types::Args args) override {
    // shared_from_this() needs this object to be owned by a shared_ptr, as BindResources makes it.
    // The records created take that pointer as their runtime.
    return toPlugin(bindings_->NewResource(shared_from_this(), name, std::move(args)));
  }
  Result<plugin::ResourcePtr> CreateResource(const std::string& name, types::Args args) override {
    return toPlugin(bindings_->CreateResource(shared_from_this(), name, std::move(args)));
  }
  std::unique_ptr<plugin::pb::DataRes> GetData(const plugin::ResourcePtr& resource,
                                               const std::string& field,
                                               const types::Args&) override {
    if (!resource) return resources::NotFound("", field);
    return bindings_->GetData(*resource, field);
  }
  std::unique_ptr<plugin::pb::DataRes> PeekData(const plugin::ResourcePtr& resource,
                                                const std::string& field,
                                                const types::Args&) override {
    // A null resource gets the same answer as a lazy field without a value yet, whereas GetData
    // answers it with an error.
    if (!resource) return nullptr;
    return bindings_->PeekData(*resource, field);
  }
  Status SetData(const plugin::ResourcePtr& resource, const std::string& field,
                 const types::RawDataPtr& value) override {
    if (!resource)
      return Fail("[junos] cannot set '" + field + "' in resource '', field not found");
    // Bindings::SetData takes a reference, so an absent value is passed as this shared empty one.
    static const types::RawData kNull{};
    return bindings_->SetData(*resource, field, value ? *value : kNull);
  }

  // The binding layer's side.
  std::unique_ptr<tarvoln::providers::v1::Platform> AssetPlatform() const override {
    return connection_->AssetPlatform();
  }
  types::ResourcePtr Cached(std::string_view name, std::string_view id) override {
    // The lock keeps the framework runtime alive for the lookup. If it is gone or has no cache,
    // the lookup is a miss, and Cache below drops the record in the same case.
    auto rt = framework_.lock();
    if (!rt || !rt->Resources) return nullptr;
    return rt->Resources->Get(plugin::CacheKey(name, id)).first;
  }
  void Cache(std::string_view name, std::string_view id, types::ResourcePtr resource) override {
    auto rt = framework_.lock();
    if (!rt || !rt->Resources) return;
    rt->Resources->Set(plugin::CacheKey(name, id),
                       std::const_pointer_cast<kyt::Resource>(std::move(resource)));
  }
  Result<types::Args> ResourceFromRecording(const std::string& name,
                                            const std::string& id) override {
    return plugin::ResourceFromRecording(callback_.get(), name, id);
  }
  Result<types::RawDataPtr> FieldResourceFromRecording(const std::string& name,
                                                       const std::string& id,
                                                       const std::string& field) override {
    return plugin::FieldResourceFromRecording(callback_.get(), *this, name, id, field);
  }

 private:
  // Failures pass through; on success the same object is returned with its const cast off, because
  // the framework's pointer type is not const.
  static Result<plugin::ResourcePtr> toPlugin(Result<types::ResourcePtr> r) {
    KYT_ASSIGN_OR_RETURN(types::ResourcePtr res, std::move(r));
    return std::const_pointer_cast<kyt::Resource>(std::move(res));
  }

  // The framework runtime owns this object through its Functions; a shared_ptr back would make a
  // cycle that frees neither.
  std::weak_ptr<plugin::Runtime> framework_;
  std::shared_ptr<plugin::ProviderCallback> callback_;
  std::shared_ptr<DeviceConnection> connection_;
  std::shared_ptr<const resources::Bindings> bindings_;
};

}  // namespace

void BindResources(const std::shared_ptr<plugin::Runtime>& rt,
                   const std::shared_ptr<DeviceConnection>& conn,
                   std::shared_ptr<const resources::Bindings> bindings) {
  rt->Functions = std::make_shared<BoundRuntime>(rt, conn, std::move(bindings));
}

}  // namespace kyt::junos::provider
