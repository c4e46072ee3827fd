#include "junos/resources/collector_table.h"

#include <string>

#include "junos/collectors/collectors.h"
#include "junos/resources/purl.h"
#include "utils/panic.h"

namespace kyt::junos::resources {

namespace {

// The collectors' view of one field computation.
class ContextAdapter final : public collectors::CollectorContext {
 public:
  explicit ContextAdapter(FieldContext& fc) : fc_(fc), device_(fc.runtime->JunosDevice()) {}

  Result<std::string> ExecRPC(std::string_view request) override { return conn().ExecRPC(request); }
  Result<std::string> GetConfig(std::string_view filter) override {
    return conn().GetConfig(filter);
  }
  Result<types::ResourcePtr> CreateResource(std::string_view name,
                                            collectors::ArgMap args) override {
    return fc_.CreateResource(name, std::move(args));
  }
  const SystemInformation* SystemInfo() override { return conn().SystemInfo(); }

 private:
  // Every runtime of this provider holds a Junos connection; anything else is an inconsistency.
  Device& conn() {
    if (!device_) throw kyt::Panic("connection is not a Junos connection");
    return *device_;
  }

  FieldContext& fc_;
  std::shared_ptr<Device> device_;
};

types::HostValue listValue(collectors::ResourceList list) {
  types::List out;
  out.reserve(list.size());
  for (auto& r : list) out.emplace_back(std::move(r));
  return types::HostValue(std::move(out));
}

CollectorFunc ofList(
    std::function<Result<collectors::ResourceList>(collectors::CollectorContext&)> fn) {
  return [fn = std::move(fn)](FieldContext& fc) -> Result<types::HostValue> {
    ContextAdapter ctx(fc);
    auto list = fn(ctx);
    if (!list) return Fail(list.error());
    return listValue(std::move(*list));
  };
}

// A single-resource collector that finds nothing leaves its field null.
CollectorFunc ofOne(std::function<Result<types::ResourcePtr>(collectors::CollectorContext&)> fn) {
  return [fn = std::move(fn)](FieldContext& fc) -> Result<types::HostValue> {
    ContextAdapter ctx(fc);
    auto one = fn(ctx);
    if (!one) return Fail(one.error());
    if (!*one) return types::HostValue{};
    return types::HostValue(std::move(*one));
  };
}

InitFunc ofInit(Result<collectors::ArgMap> (*fn)(collectors::CollectorContext&,
                                                 collectors::ArgMap)) {
  return [fn](FieldContext& fc, Args args) -> Result<InitResult> {
    ContextAdapter ctx(fc);
    auto out = fn(ctx, std::move(args));
    if (!out) return Fail(out.error());
    return InitResult{std::move(*out), nullptr};
  };
}

}  // namespace

Result<types::HostValue> AssetPurl(FieldContext& ctx) {
  std::shared_ptr<Device> device = ctx.runtime->JunosDevice();
  if (!device) return types::HostValue(std::string());
  auto platform = device->AssetPlatform();
  if (!platform) return types::HostValue(std::string());
  auto url = purl::NewPlatformPurl(platform.get());
  if (!url) return Fail(url.error());
  return types::HostValue(std::move(*url));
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
    return ofList([&](collectors::CollectorContext& ctx) {
      return collectors::terms(ctx, name, family);
    })(fc);
  });
  table.fields.emplace("asset.purl", AssetPurl);
  table.inits.emplace("junos.system", ofInit(collectors::initJunosSystem));
  table.inits.emplace("junos.chassis", ofInit(collectors::initJunosChassis));
  table.inits.emplace("junos.dns", ofInit(collectors::initJunosDns));
  table.inits.emplace("junos.sshConfig", ofInit(collectors::initJunosSshConfig));
  return table;
}

}  // namespace kyt::junos::resources
