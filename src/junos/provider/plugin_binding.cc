#include "junos/provider/plugin_binding.h"

#include <string>
#include <utility>

#include "utils/strings.h"

namespace kyt::junos::provider {

namespace {

// One connection's runtime as the binding layer sees it, made once per framework runtime. It
// holds that runtime weakly, so the records in its cache (which hold this) keep none alive.
class BoundRuntime final : public resources::BindingRuntime,
                           public std::enable_shared_from_this<BoundRuntime> {
 public:
  BoundRuntime(const std::shared_ptr<plugin::Runtime>& rt, std::shared_ptr<DeviceConnection> conn,
               std::shared_ptr<const resources::Bindings> bindings)
      : BindingRuntime(conn->JunosDevice(), rt->HasRecording),
        framework_(rt),
        connection_(std::move(conn)),
        bindings_(std::move(bindings)) {
    // The framework reads the recording through a runtime of its own: this one's callback and
    // creation are all it uses, and it holds no cache.
    recording_.Callback = rt->Callback;
    recording_.HasRecording = has_recording_;
    recording_.CreateResource = [this](plugin::Runtime&, const std::string& name,
                                       types::Args args) { return Create(name, std::move(args)); };
  }
  // recording_ creates through this very object.
  BoundRuntime(const BoundRuntime&) = delete;
  BoundRuntime& operator=(const BoundRuntime&) = delete;

  Result<plugin::ResourcePtr> Create(const std::string& name, types::Args args) {
    return toPlugin(bindings_->CreateResource(shared_from_this(), name, std::move(args)));
  }
  Result<plugin::ResourcePtr> New(const std::string& name, types::Args args) {
    return toPlugin(bindings_->NewResource(shared_from_this(), name, std::move(args)));
  }

  std::unique_ptr<tarvoln::providers::v1::Platform> AssetPlatform() const override {
    return connection_->AssetPlatform();
  }
  types::ResourcePtr Cached(const std::string& key) override {
    auto rt = framework_.lock();
    if (!rt || !rt->Resources) return nullptr;
    return rt->Resources->Get(key).first;
  }
  void Cache(const std::string& key, types::ResourcePtr resource) override {
    auto rt = framework_.lock();
    if (!rt || !rt->Resources) return;
    rt->Resources->Set(key, std::const_pointer_cast<kyt::Resource>(std::move(resource)));
  }
  Result<types::Args> ResourceFromRecording(const std::string& name,
                                            const std::string& id) override {
    return recording_.ResourceFromRecording(name, id);
  }
  Result<types::RawDataPtr> FieldResourceFromRecording(const std::string& name,
                                                       const std::string& id,
                                                       const std::string& field) override {
    return recording_.FieldResourceFromRecording(name, id, field);
  }

 private:
  static Result<plugin::ResourcePtr> toPlugin(Result<types::ResourcePtr> r) {
    KYT_ASSIGN_OR_RETURN(types::ResourcePtr res, std::move(r));
    return std::const_pointer_cast<kyt::Resource>(std::move(res));
  }

  std::weak_ptr<plugin::Runtime> framework_;
  std::shared_ptr<DeviceConnection> connection_;
  std::shared_ptr<const resources::Bindings> bindings_;
  plugin::Runtime recording_;
};

// Inlined in the getters: they answer every cached read, and a call more there showed.
[[gnu::always_inline]] inline std::unique_ptr<plugin::pb::DataRes> dataRes(
    resources::FieldReply&& reply) {
  auto res = std::make_unique<plugin::pb::DataRes>();
  res->Data = std::move(reply.data);
  res->Error = std::move(reply.error);
  return res;
}

}  // namespace

void BindResources(const std::shared_ptr<plugin::Runtime>& rt,
                   const std::shared_ptr<DeviceConnection>& conn,
                   std::shared_ptr<const resources::Bindings> bindings) {
  auto bound = std::make_shared<BoundRuntime>(rt, conn, bindings);
  rt->CreateResource = [bound](plugin::Runtime&, const std::string& name, types::Args args) {
    return bound->Create(name, std::move(args));
  };
  rt->NewResource = [bound](plugin::Runtime&, const std::string& name, types::Args args) {
    return bound->New(name, std::move(args));
  };
  rt->GetData = [bindings](const plugin::ResourcePtr& resource, const std::string& field,
                           const types::Args&) {
    if (!resource) {
      return dataRes({nullptr, "cannot find '" + ShownText(field) + "' in resource ''"});
    }
    return dataRes(bindings->GetData(*resource, field));
  };
  rt->PeekData = [bindings](const plugin::ResourcePtr& resource, const std::string& field,
                            const types::Args&) -> std::unique_ptr<plugin::pb::DataRes> {
    if (!resource) return nullptr;
    std::optional<resources::FieldReply> reply = bindings->PeekData(*resource, field);
    if (!reply) return nullptr;
    return dataRes(std::move(*reply));
  };
  rt->SetData = [bindings](const plugin::ResourcePtr& resource, const std::string& field,
                           const types::RawDataPtr& value) -> Status {
    if (!resource)
      return Fail("[junos] cannot set '" + field + "' in resource '', field not found");
    static const types::RawData kNull{};
    return bindings->SetData(*resource, field, value ? *value : kNull);
  };
}

}  // namespace kyt::junos::provider
