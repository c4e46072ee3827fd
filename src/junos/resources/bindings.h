// The binding layer: the factory, getter and setter tables built from the schema, and the resource
// functions every runtime of this provider carries (NewResource, CreateResource, GetData, PeekData,
// SetData). Collectors and init steps are handed in as tables; the runtime hands them the device.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "junos/collectors/collectors.h"
#include "junos/resources/record.h"
#include "junos/resources/runtime.h"
#include "junos/resources/schema.h"
#include "plugin/plugin.kyt.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::junos::resources {

namespace pb = ::tarvoln::providers::v1;

class Bindings;

// What a collector or init step works with: the runtime, and the instance whose field it computes
// (none for an init step). The collectors create their sub-resources through it.
struct FieldContext final : collectors::ResourceCreator {
  FieldContext(const Record* self, const RuntimePtr& runtime, const Bindings& bindings)
      : self(self), runtime(runtime), bindings(bindings) {}

  Result<types::ResourcePtr> CreateResource(std::string_view name, types::Args args) override;
  std::string IdOf(std::string_view name, const types::Args& args) const override;

  const Record* self;
  const RuntimePtr& runtime;
  const Bindings& bindings;
};

// Computes one lazy field: a collector of the device's resources, called with the device and the
// context to create in, or a function of the field's context. Exactly one is set. A list
// collector's resources make a list in their order; a single-resource collector that finds
// nothing, and a value of no form (HostValue{}), make the field null.
struct Collector {
  using ListFn = Result<collectors::ResourceList> (*)(const collectors::Context&);
  using OneFn = Result<types::ResourcePtr> (*)(const collectors::Context&);
  using FieldFn = std::function<Result<types::HostValue>(FieldContext&)>;

  explicit Collector(ListFn fn) : list(fn) {}
  explicit Collector(OneFn fn) : one(fn) {}
  explicit Collector(FieldFn fn) : field(std::move(fn)) {}

  ListFn list = nullptr;
  OneFn one = nullptr;
  FieldFn field;
};

struct InitResult {
  types::Args args;
  types::ResourcePtr finished;  // when set, no create function runs
};
using InitFunc = std::function<Result<InitResult>(FieldContext&, types::Args)>;

// Collectors keyed "resource.field", init steps keyed by resource name.
struct CollectorTable {
  NameMap<Collector> fields;
  NameMap<InitFunc> inits;
};

class Bindings {
 public:
  explicit Bindings(CollectorTable collectors);

  Result<types::ResourcePtr> NewResource(const RuntimePtr& rt, std::string_view name,
                                         types::Args args) const;
  Result<types::ResourcePtr> CreateResource(const RuntimePtr& rt, std::string_view name,
                                            types::Args args) const;
  // Never fails: a field that does not exist or failed answers with its error text.
  std::unique_ptr<pb::DataRes> GetData(const kyt::Resource& resource, std::string_view field) const;
  // GetData's answer when it needs no computing: a lazy field not yet computed gives null.
  std::unique_ptr<pb::DataRes> PeekData(const kyt::Resource& resource,
                                        std::string_view field) const;
  Status SetData(const kyt::Resource& resource, std::string_view field,
                 const types::RawData& value) const;
  Status SetAllData(const Record& record, const types::Args& args) const;
  // The id CreateResource gives an instance made from these arguments (before any recording is
  // applied); the empty text for an unknown resource. Creates nothing.
  std::string IdOf(std::string_view name, const types::Args& args) const;

  // The field's value through its accessor: a lazy field is computed here, once.
  FieldValuePtr Read(const Record& record, const FieldDef& field) const;

  size_t FactoryCount() const { return factories_.size(); }
  size_t GetterCount() const { return getters_.size(); }
  size_t SetterCount() const { return setters_.size(); }
  // The getter entry of "resource.field", or null.
  const FieldDef* Getter(std::string_view key) const;

 private:
  struct Factory {
    const ResourceDef* def = nullptr;
    InitFunc init;  // empty for types without an init step
  };
  struct Setter {
    const ResourceDef* def = nullptr;
    const FieldDef* field = nullptr;  // null for "__id"
  };

  Result<types::ResourcePtr> create(const RuntimePtr& rt, const ResourceDef& def,
                                    types::Args args) const;
  types::ResourcePtr cacheOrKeep(BindingRuntime& rt, types::ResourcePtr fresh) const;
  Status applyRecorded(const Record& record, const types::Args& recorded) const;
  Result<types::HostValue> compute(const Record& record, const FieldDef& field) const;
  std::string defaultID(const Record& record) const;

  NameMap<Factory> factories_;
  NameMap<const FieldDef*> getters_;
  NameMap<Setter> setters_;
  NameMap<Collector> collectors_;
};

// Checks that a table joins the schema: every lazy field has a collector and every collector a lazy
// field, every type with an init step has its step and every step such a type. Stops with
// kyt::Panic naming each mismatch.
void CheckCollectorJoin(const CollectorTable& table);

// Stores a raw value into a field as its setter does; false when the value has the wrong kind
// (the field is then unset).
bool SetField(const Record& record, const FieldDef& field, const types::RawData& value);
// The answer for a field the resource does not have: "cannot find '<field>' in resource '<name>'".
std::unique_ptr<pb::DataRes> NotFound(std::string_view resource, std::string_view field);

}  // namespace kyt::junos::resources
