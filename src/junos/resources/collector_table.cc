#include "junos/resources/collector_table.h"

#include <string>

#include "junos/collectors/collectors.h"
#include "junos/resources/purl.h"

namespace kyt::junos::resources {

namespace {

// Runs a collector with the runtime's device, creating through the binding layer.
template <class Fn>
auto withContext(FieldContext& fc, const Fn& fn) {
  return fn(collectors::Context{fc.runtime->JunosDevice(), fc});
}

types::HostValue listValue(collectors::ResourceList list) {
  types::List out;
  out.reserve(list.size());
  for (auto& r : list) out.emplace_back(std::move(r));
  return types::HostValue(std::move(out));
}

CollectorFunc ofList(
    std::function<Result<collectors::ResourceList>(const collectors::Context&)> fn) {
  return [fn = std::move(fn)](FieldContext& fc) -> Result<types::HostValue> {
    KYT_ASSIGN_OR_RETURN(collectors::ResourceList list, withContext(fc, fn));
    return listValue(std::move(list));
  };
}

// A single-resource collector that finds nothing leaves its field null.
CollectorFunc ofOne(std::function<Result<types::ResourcePtr>(const collectors::Context&)> fn) {
  return [fn = std::move(fn)](FieldContext& fc) -> Result<types::HostValue> {
    KYT_ASSIGN_OR_RETURN(types::ResourcePtr one, withContext(fc, fn));
    if (!one) return types::HostValue{};
    return types::HostValue(std::move(one));
  };
}

InitFunc ofInit(Result<types::Args> (*fn)(const collectors::Context&, types::Args)) {
  return [fn](FieldContext& fc, types::Args args) -> Result<InitResult> {
    KYT_ASSIGN_OR_RETURN(auto out, withContext(fc, [&](const collectors::Context& ctx) {
                           return fn(ctx, std::move(args));
                         }));
    return InitResult{std::move(out), nullptr};
  };
}

}  // namespace

Result<types::HostValue> AssetPurl(FieldContext& ctx) {
  auto platform = ctx.runtime->AssetPlatform();
  if (!platform) return types::HostValue(std::string());
  KYT_ASSIGN_OR_RETURN(std::string url, purl::NewPlatformPurl(platform.get()));
  return types::HostValue(std::move(url));
}

CollectorTable JunosCollectors() {
  CollectorTable table;
  for (const collectors::RootFieldCollector& c : collectors::RootFieldCollectors()) {
    std::string key = "junos." + std::string(c.field);
    table.fields.emplace(std::move(key), c.list ? ofList(c.list) : ofOne(c.one));
  }
  table.fields.emplace("junos.chassis.items", ofList(collectors::items));
  table.fields.emplace("junos.firewallFilter.terms", [](FieldContext& fc) {
    std::string name = fc.self ? fc.self->Text("name") : std::string();
    std::string family = fc.self ? fc.self->Text("family") : std::string();
    return ofList(
        [&](const collectors::Context& ctx) { return collectors::terms(ctx, name, family); })(fc);
  });
  table.fields.emplace("asset.purl", AssetPurl);
  table.inits.emplace("junos.system", ofInit(collectors::initJunosSystem));
  table.inits.emplace("junos.chassis", ofInit(collectors::initJunosChassis));
  table.inits.emplace("junos.dns", ofInit(collectors::initJunosDns));
  table.inits.emplace("junos.sshConfig", ofInit(collectors::initJunosSshConfig));
  return table;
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
