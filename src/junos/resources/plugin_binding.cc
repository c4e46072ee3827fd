/*
 * Connects the framework's resource functions to the binding layer. The create functions wrap the
 * framework runtime in a fresh PluginRuntimeView and pass it to Bindings; the read and write
 * functions need only the resource. Each closure shares ownership of the bindings, so they live as
 * long as any closure does. In the other direction, the view answers cache and recording requests
 * by going back to the framework's own objects.
 */
#include "junos/resources/plugin_binding.h"

#include "junos/resources/collector_table.h"
#include "plugin/args.h"
#include "utils/strings.h"

namespace kyt::junos::resources {

// Copied at construction: a later change to one of these members of `rt`, such as HasRecording,
// does not reach the view.
PluginRuntimeView::PluginRuntimeView(const plugin::Runtime& rt)
    : connection_(rt.Connection),
      resources_(rt.Resources),
      callback_(rt.Callback),
      has_recording_(rt.HasRecording),
      create_(rt.CreateResource) {}

// Rebuilds a framework runtime for one call from the five members kept. Resources is null once the
// cache is gone.
plugin::Runtime PluginRuntimeView::runtime() const {
  plugin::Runtime rt;
  rt.Connection = connection_;
  rt.Resources = resources_.lock();
  rt.Callback = callback_;
  rt.HasRecording = has_recording_;
  rt.CreateResource = create_;
  return rt;
}

types::ResourcePtr PluginRuntimeView::Cached(const std::string& key) {
  auto cache = resources_.lock();
  // An expired cache looks like a miss to the caller.
  if (!cache) return nullptr;
  return cache->Get(key).first;
}

void PluginRuntimeView::Cache(const std::string& key, types::ResourcePtr resource) {
  // Once the cache is gone the resource is dropped silently, without an error.
  if (auto cache = resources_.lock()) {
    // The cast only removes const for the framework's pointer type; the cache shares the same
    // object, not a copy.
    cache->Set(key, std::const_pointer_cast<kyt::Resource>(std::move(resource)));
  }
}

Result<types::Args> PluginRuntimeView::ResourceFromRecording(const std::string& name,
                                                             const std::string& id) {
  // The temporary runtime holds the cache strongly, so it cannot expire during the call.
  return runtime().ResourceFromRecording(name, id);
}

Result<types::RawDataPtr> PluginRuntimeView::FieldResourceFromRecording(const std::string& name,
                                                                        const std::string& id,
                                                                        const std::string& field) {
  return runtime().FieldResourceFromRecording(name, id, field);
}

std::shared_ptr<const AssetConnection> PluginRuntimeView::Connection() {
  // Null when there is no connection or it is not an AssetConnection, so callers have to test the
  // result.
  return std::dynamic_pointer_cast<const AssetConnection>(connection_);
}

PluginFunctions BindPlugin(const std::shared_ptr<const Bindings>& bindings) {
  PluginFunctions fns;
  // Converts results at the boundary: an error passes through, and a success keeps its object and
  // loses only const.
  auto toPlugin = [](Result<types::ResourcePtr> r) -> Result<plugin::ResourcePtr> {
    KYT_ASSIGN_OR_RETURN(types::ResourcePtr res, std::move(r));
    return std::const_pointer_cast<kyt::Resource>(std::move(res));
  };
  fns.CreateResource = [bindings, toPlugin](plugin::Runtime& rt, const std::string& name,
                                            types::Args args) {
    // Held by shared pointer because resources may keep the view after this call returns, when the
    // reference `rt` can no longer be relied on.
    auto view = std::make_shared<PluginRuntimeView>(rt);
    return toPlugin(bindings->CreateResource(view, name, std::move(args)));
  };
  fns.NewResource = [bindings, toPlugin](plugin::Runtime& rt, const std::string& name,
                                         types::Args args) {
    auto view = std::make_shared<PluginRuntimeView>(rt);
    return toPlugin(bindings->NewResource(view, name, std::move(args)));
  };
  fns.GetData = [bindings](const plugin::ResourcePtr& resource, const std::string& field,
                           const types::Args&) {
    auto res = std::make_unique<plugin::pb::DataRes>();
    // A null resource is answered in the reply's Error, with an empty resource name, so this
    // function does not return null.
    if (!resource) {
      res->Error = "cannot find '" + ShownText(field) + "' in resource ''";
      return res;
    }
    FieldReply reply = bindings->GetData(*resource, field);
    res->Data = std::move(reply.data);
    res->Error = std::move(reply.error);
    return res;
  };
  fns.PeekData = [bindings](const plugin::ResourcePtr& resource, const std::string& field,
                            const types::Args&) -> std::unique_ptr<plugin::pb::DataRes> {
    // Unlike GetData, a null resource gives a null reply here rather than an error text.
    if (!resource) return nullptr;
    std::optional<FieldReply> reply = bindings->PeekData(*resource, field);
    if (!reply) return nullptr;
    auto res = std::make_unique<plugin::pb::DataRes>();
    res->Data = std::move(reply->data);
    res->Error = std::move(reply->error);
    return res;
  };
  fns.SetData = [bindings](const plugin::ResourcePtr& resource, const std::string& field,
                           const types::RawDataPtr& value) -> Status {
    if (!resource)
      return Fail("[junos] cannot set '" + field + "' in resource '', field not found");
    // SetData takes a reference, so a null pointer is passed on as an empty RawData; one static
    // instance serves every call.
    static const types::RawData kNull{};
    return bindings->SetData(*resource, field, value ? *value : kNull);
  };
  return fns;
}

std::shared_ptr<const Bindings> CheckedBindings(CollectorTable table) {
  CheckCollectorJoin(table);
  return std::make_shared<const Bindings>(std::move(table));
}

std::shared_ptr<const Bindings> JunosBindings() {
  static const std::shared_ptr<const Bindings> bindings = CheckedBindings(JunosCollectors());
  return bindings;
}

}  // namespace kyt::junos::resources
