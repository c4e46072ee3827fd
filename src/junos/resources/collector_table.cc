/*
 * Joins the schema's lazy fields and init steps to the collector functions that serve them, and
 * wraps the result as bindings. Keys are "resource.field" for fields and the bare resource name
 * for init steps. Adapters turn a FieldContext into the device plus creator pair that collectors
 * take, so sub-resources a collector makes go back through the binding layer.
 */
#include "junos/resources/collector_table.h"

#include <iterator>
#include <string>

#include "junos/collectors/collectors.h"
#include "junos/resources/purl.h"

namespace kyt::junos::resources {

namespace {

// What a collector works with: the runtime's device, and the binding layer to create in.
collectors::Context contextOf(FieldContext& fc) { return {fc.runtime->JunosDevice(), fc}; }

// Leaves `finished` null, so the create function still runs on the arguments that `fn` returns; an
// error from `fn` ends the step.
InitFunc ofInit(Result<types::Args> (*fn)(const collectors::Context&, types::Args)) {
  return [fn](FieldContext& fc, types::Args args) -> Result<InitResult> {
    KYT_ASSIGN_OR_RETURN(types::Args out, fn(contextOf(fc), std::move(args)));
    return InitResult{std::move(out), nullptr};
  };
}

// The terms of the filter whose field is read, by its stored name and family.
Result<types::HostValue> filterTerms(FieldContext& fc) {
  // Without an instance both texts are empty, and the collector is still called with them.
  std::string name = fc.self ? fc.self->Text("name") : std::string();
  std::string family = fc.self ? fc.self->Text("family") : std::string();
  KYT_ASSIGN_OR_RETURN(collectors::ResourceList list,
                       collectors::terms(contextOf(fc), name, family));
  return types::HostValue(
      types::List(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())));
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
    // An entry with a list function is bound as a list; otherwise its single-resource function is
    // used.
    table.fields.emplace(std::move(key), c.list ? Collector(c.list) : Collector(c.one));
  }
  table.fields.emplace("junos.chassis.items", Collector(collectors::items));
  table.fields.emplace("junos.firewallFilter.terms", Collector(filterTerms));
  table.fields.emplace("asset.purl", Collector(AssetPurl));
  table.inits.emplace("junos.system", ofInit(collectors::initJunosSystem));
  table.inits.emplace("junos.chassis", ofInit(collectors::initJunosChassis));
  table.inits.emplace("junos.dns", ofInit(collectors::initJunosDns));
  table.inits.emplace("junos.sshConfig", ofInit(collectors::initJunosSshConfig));
  return table;
}

std::shared_ptr<const Bindings> CheckedBindings(CollectorTable table) {
  // Must come before the move, which hands the table's contents to the Bindings.
  CheckCollectorJoin(table);
  return std::make_shared<const Bindings>(std::move(table));
}

std::shared_ptr<const Bindings> JunosBindings() {
  static const std::shared_ptr<const Bindings> bindings = CheckedBindings(JunosCollectors());
  return bindings;
}

}  // namespace kyt::junos::resources
