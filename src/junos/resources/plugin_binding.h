// The binding layer as the framework sees it: the four resource functions of a runtime, over a
// view of the framework's runtime.
#pragma once

#include <memory>

#include "junos/resources/bindings.h"
#include "plugin/runtime.h"

namespace kyt::junos::resources {

// A snapshot of the parts of a framework runtime that its resources need. It holds the cache
// weakly, so the records in that cache (which hold their view) keep no runtime alive.
class PluginRuntimeView final : public BindingRuntime {
 public:
  explicit PluginRuntimeView(const plugin::Runtime& rt);

  types::ResourcePtr Cached(const std::string& key) override;
  void Cache(const std::string& key, types::ResourcePtr resource) override;
  bool HasRecording() override { return has_recording_; }
  Result<types::Args> ResourceFromRecording(const std::string& name,
                                            const std::string& id) override;
  Result<types::RawDataPtr> FieldResourceFromRecording(const std::string& name,
                                                       const std::string& id,
                                                       const std::string& field) override;
  std::shared_ptr<const AssetConnection> Connection() override;

 private:
  plugin::Runtime runtime() const;

  std::shared_ptr<plugin::Connection> connection_;
  std::weak_ptr<plugin::Resources> resources_;
  std::shared_ptr<plugin::ProviderCallback> callback_;
  bool has_recording_;
  plugin::CreateNamedResourceFn create_;
};

struct PluginFunctions {
  plugin::CreateNamedResourceFn CreateResource;
  plugin::NewResourceFn NewResource;
  plugin::GetDataFn GetData;
  plugin::SetDataFn SetData;
  plugin::PeekDataFn PeekData;
};

PluginFunctions BindPlugin(const std::shared_ptr<const Bindings>& bindings);

// The bindings over a table that CheckCollectorJoin accepts (it stops otherwise).
std::shared_ptr<const Bindings> CheckedBindings(CollectorTable table);

// The checked bindings with every collector of this provider, built once.
std::shared_ptr<const Bindings> JunosBindings();

}  // namespace kyt::junos::resources
