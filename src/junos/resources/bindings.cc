/*
 * Creates resource records from the schema and answers reads and writes of their fields. A new
 * record takes its arguments, then its id, then recorded values, and is finally swapped for a
 * cached one of the same name and id if there is one. Plain fields are read as stored; a lazy
 * field is computed on demand, from the recording if it has the value and otherwise by the
 * collector registered for it. The lookup tables are filled in the constructor and the const
 * methods just read them, while changing state lives in the records and in the runtime's cache.
 */
#include "junos/resources/bindings.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::junos::resources {

namespace {

// The package URL is built from the asset itself, so a recording has nothing to add.
constexpr std::string_view kNoRecordingLookup = "asset.purl";

FieldValuePtr shared(FieldValue v) { return std::make_shared<const FieldValue>(std::move(v)); }

}  // namespace

BindingRuntime::BindingRuntime(std::shared_ptr<Device> device, bool has_recording)
    : has_recording_(has_recording), device_(std::move(device)) {
  // Checked here so that a missing device shows at construction, not later inside a collector.
  if (!device_) throw kyt::Panic("a binding runtime needs its device");
}

Result<types::ResourcePtr> FieldContext::CreateResource(std::string_view name, types::Args args) {
  return bindings.CreateResource(runtime, name, std::move(args));
}

std::string FieldContext::IdOf(std::string_view name, const types::Args& args) const {
  return bindings.IdOf(name, args);
}

// Indexes the schema by name for creation, reads and writes. The tables keep pointers to the
// schema's definitions, so those must outlive this object. The initialiser list moves away
// collectors.fields alone; collectors.inits is still read in the body.
Bindings::Bindings(CollectorTable collectors) : collectors_(std::move(collectors.fields)) {
  const Schema& schema = Schema::Get();
  factories_.reserve(schema.Resources().size());
  getters_.reserve(std::size(kFieldSpecs));
  setters_.reserve(std::size(kFieldSpecs) + schema.Resources().size());
  for (const ResourceDef& def : schema.Resources()) {
    Factory factory{&def, {}};
    if (def.init) {
      auto it = collectors.inits.find(def.name);
      if (it != collectors.inits.end()) {
        factory.init = it->second;
      } else {
        // Without its init step a type is still made from arguments; only the device read fails.
        std::string name = def.name;
        factory.init = [name](FieldContext&, types::Args args) -> Result<InitResult> {
          if (!args.empty()) return InitResult{std::move(args), nullptr};
          return Fail(
              Errorf("cannot initialize resource {}: its init step is not in this provider", name));
        };
      }
    }
    factories_.emplace(def.name, std::move(factory));
    for (const FieldDef& f : def.fields) {
      getters_.emplace(f.key, &f);
      setters_.emplace(f.key, Setter{&def, &f});
    }
    // The id is set like a field, under "<type>.__id". The null field pointer is how SetData tells
    // it from a real one.
    setters_.emplace(def.name + ".__id", Setter{&def, nullptr});
  }
}

// Compares the two tables in both directions: what the schema needs and the collectors lack, then
// what the collectors offer and the schema does not know. Faults are gathered first, so one panic
// names them together.
void CheckCollectorJoin(const CollectorTable& table) {
  std::vector<std::string> faults;
  const Schema& schema = Schema::Get();
  for (const ResourceDef& def : schema.Resources()) {
    for (const FieldDef& f : def.fields) {
      if (f.lazy && !table.fields.contains(f.key)) faults.push_back("no collector for " + f.key);
    }
    if (def.init && !table.inits.contains(def.name)) {
      faults.push_back("no init step for " + def.name);
    }
  }
  // Sorted, so the message does not depend on the tables' hash order.
  std::vector<std::string> extra;
  for (const auto& [key, _] : table.fields) {
    // Type names may contain dots, so the split is at the last one: "a.b.c" is field "c" of type
    // "a.b". A key without a dot names no type and is reported as extra.
    size_t dot = key.rfind('.');
    const ResourceDef* def =
        dot == std::string::npos ? nullptr : schema.Resource(key.substr(0, dot));
    const FieldDef* f = def ? def->Field(key.substr(dot + 1)) : nullptr;
    if (f == nullptr || !f->lazy)
      extra.push_back("a collector for " + key + ", which is no lazy field");
  }
  for (const auto& [name, _] : table.inits) {
    const ResourceDef* def = schema.Resource(name);
    if (def == nullptr || !def->init)
      extra.push_back("an init step for " + name + ", which has none");
  }
  std::sort(extra.begin(), extra.end());
  faults.insert(faults.end(), extra.begin(), extra.end());
  if (faults.empty()) return;
  std::string message = "collectors do not match the resource schema: ";
  for (size_t i = 0; i < faults.size(); i++) message += (i ? "; " : "") + faults[i];
  throw kyt::Panic(message);
}

const FieldDef* Bindings::Getter(std::string_view key) const {
  auto it = getters_.find(key);
  return it == getters_.end() ? nullptr : it->second;
}

// The record cached first under a name and id wins, so holders share one record and the field
// values already computed in it. The fresh record is then dropped with the arguments set on it,
// and callers must go on with the pointer returned.
types::ResourcePtr Bindings::cacheOrKeep(BindingRuntime& rt, types::ResourcePtr fresh) const {
  std::string name = fresh->KytName();
  std::string id = fresh->KytID();
  if (types::ResourcePtr cached = rt.Cached(name, id)) return cached;
  rt.Cache(name, id, fresh);
  return fresh;
}

// Runs the type's init step before creating. The step either returns a finished resource, which
// goes straight to the cache check, or arguments, which replace the caller's and go on to create.
Result<types::ResourcePtr> Bindings::NewResource(const RuntimePtr& rt, std::string_view name,
                                                 types::Args args) const {
  auto it = factories_.find(name);
  if (it == factories_.end()) {
    return Fail(Errorf("cannot find resource {} in this provider", ShownText(name)));
  }
  const Factory& factory = it->second;
  if (factory.init) {
    // The context has no record, since none exists before the init step has run.
    FieldContext ctx{nullptr, rt, *this};
    KYT_ASSIGN_OR_RETURN(InitResult init, factory.init(ctx, std::move(args)));
    if (init.finished) return cacheOrKeep(*rt, std::move(init.finished));
    args = std::move(init.args);
  }
  return create(rt, *factory.def, std::move(args));
}

// Skips the init step and takes the arguments as they are. An init step can therefore create its
// own type through FieldContext without running itself again.
Result<types::ResourcePtr> Bindings::CreateResource(const RuntimePtr& rt, std::string_view name,
                                                    types::Args args) const {
  auto it = factories_.find(name);
  if (it == factories_.end()) {
    return Fail(Errorf("cannot find resource {} in this provider", ShownText(name)));
  }
  return create(rt, *it->second.def, std::move(args));
}

// NOLINTBEGIN(performance-unnecessary-value-param): every caller moves its arguments in
Result<types::ResourcePtr> Bindings::create(const RuntimePtr& rt, const ResourceDef& def,
                                            types::Args args) const {
  // NOLINTEND(performance-unnecessary-value-param)
  if (!rt) throw kyt::Panic("resource created without a runtime");
  // The record holds on to the runtime, which compute later needs for the device and the
  // recording.
  auto record = std::make_shared<const Record>(def, rt);
  // The order matters: the default id is rendered from the arguments, and the recording and the
  // cache are both asked by that id. An "__id" among the arguments is set here too, and then the
  // default is not used.
  KYT_RETURN_IF_ERROR(SetAllData(*record, args));
  if (record->KytID().empty()) record->SetID(defaultID(*record));
  if (rt->HasRecording()) {
    KYT_ASSIGN_OR_RETURN(const auto recorded, rt->ResourceFromRecording(def.name, record->KytID()));
    KYT_RETURN_IF_ERROR(applyRecorded(*record, recorded));
  }
  // Recorded values are already in place here, so a record is complete before the cache can hand
  // it to others.
  return cacheOrKeep(*rt, record);
}

namespace {

// A field's value as an id shows it: an int in decimal, a text as it is; without a value (null
// while it holds none) the zero value.
std::string IdText(const FieldDef& f, const types::HostValue* v) {
  if (f.kind == FieldKind::kInt) {
    const int64_t* n = v ? v->If<int64_t>() : nullptr;
    return std::to_string(n ? *n : 0);
  }
  const std::string* s = v ? v->If<std::string>() : nullptr;
  return s ? *s : std::string();
}

// A type's default id; `text` gives a field's IdText.
template <class TextOf>
std::string RenderID(const ResourceDef& def, const TextOf& text) {
  // A part with a negative field index is literal text; otherwise it shows a field, or its
  // fallback field when the first is empty. With the parts "x/" and field 0 falling back to field
  // 1, the values "" and "ge" give "x/ge". An int without a value shows as "0", not as empty, so a
  // fallback takes effect just for text fields.
  auto render = [&](int index) { return text(def.fields[static_cast<size_t>(index)]); };
  std::string id;
  for (const IdPart& part : def.default_id) {
    if (part.field < 0) {
      id += part.text;
      continue;
    }
    std::string shown = render(part.field);
    if (shown.empty() && part.fallback >= 0) shown = render(part.fallback);
    id += shown;
  }
  return id;
}

}  // namespace

std::string Bindings::defaultID(const Record& record) const {
  return RenderID(record.Def(), [&](const FieldDef& f) {
    // Load reads what is stored and computes nothing, so a lazy field that was not given shows as
    // its zero value and the device is not asked.
    FieldValuePtr v = record.Load(f.index);
    return IdText(f, v ? &v->data : nullptr);
  });
}

// Gives the id that create would choose for arguments it accepts, without making a record. Both
// render through RenderID, so a change to one side's rules must reach the other, or ids worked out
// here stop matching those of the records. An unknown type gives an empty id.
std::string Bindings::IdOf(std::string_view name, const types::Args& args) const {
  auto it = factories_.find(name);
  if (it == factories_.end()) return std::string();
  auto given = args.find("__id");
  if (given != args.end() && given->second) {
    const std::string* id = given->second->Value.If<std::string>();
    // An empty "__id" counts as not given, just as create replaces an empty id with the default
    // one.
    if (id != nullptr && !id->empty()) return *id;
  }
  return RenderID(*it->second.def, [&](const FieldDef& f) {
    auto arg = args.find(f.name);
    return IdText(f, arg == args.end() || !arg->second ? nullptr : &arg->second->Value);
  });
}

// Recorded values replace the arguments field by field. A recorded value of the wrong kind
// becomes that field's error instead of failing the whole creation.
Status Bindings::applyRecorded(const Record& record, const types::Args& recorded) const {
  for (const auto& [name, raw] : recorded) {
    // A null entry leaves the argument's value standing.
    if (!raw) continue;
    if (name == "__id") continue;  // the id was fixed before the recording was asked for
    const FieldDef* f = record.Def().Field(name);
    if (f == nullptr) {
      return Fail(Errorf("[junos] cannot set '{}' in resource '{}', field not found",
                         ShownText(name), record.Def().name));
    }
    // On a mismatch SetField has already emptied the slot; the error stored next takes its place,
    // so a later read reports the bad recording.
    if (!SetField(record, *f, *raw)) {
      record.Store(f->index,
                   shared(FieldValue::Null(Errorf(
                       "recorded value of '{}' in resource '{}' is {}, not {}", ShownText(name),
                       record.Def().name, raw->Value.FormName(), KindLabel(*f)))));
    }
  }
  return {};
}

// Null fits a field of whatever kind and keeps the error that came with it. A value of the wrong
// kind empties the slot and returns false, so the earlier value is gone even though the call
// failed; the caller decides what to report.
bool SetField(const Record& record, const FieldDef& field, const types::RawData& value) {
  if (value.Value.IsNone()) {
    record.Store(field.index, shared(FieldValue::Null(value.Error)));
    return true;
  }
  if (FitsField(field, value.Value)) {
    record.Store(field.index, shared(FieldValue::Value(value.Value, value.Error)));
    return true;
  }
  record.Store(field.index, nullptr);
  return false;
}

Status Bindings::SetData(const kyt::Resource& resource, std::string_view field,
                         const types::RawData& value) const {
  std::string name = resource.KytName();
  std::string key = name + "." + std::string(field);
  // Setters are found by "<type>.<field>". An unknown field and a resource that is not a Record
  // get the same answer.
  auto it = setters_.find(key);
  auto* record = dynamic_cast<const Record*>(&resource);
  if (it == setters_.end() || record == nullptr) {
    return Fail(Errorf("[junos] cannot set '{}' in resource '{}', field not found",
                       ShownText(field), name));
  }
  bool taken;
  if (it->second.field == nullptr) {
    const std::string* id = value.Value.If<std::string>();
    // A value that is not text clears the id before the call fails.
    record->SetID(id ? *id : std::string());
    taken = id != nullptr;
  } else {
    taken = SetField(*record, *it->second.field, value);
  }
  if (!taken) {
    return Fail(Errorf("[junos] cannot set '{}' in resource '{}', type does not match",
                       ShownText(field), name));
  }
  return {};
}

// Stops at the first failure and leaves the fields set before it as they are; create then gives up
// the record. A null pointer counts as a type mismatch here, while applyRecorded skips it.
Status Bindings::SetAllData(const Record& record, const types::Args& args) const {
  for (const auto& [field, value] : args) {
    if (!value) {
      return Fail(Errorf("[junos] cannot set '{}' in resource '{}', type does not match",
                         ShownText(field), record.Def().name));
    }
    KYT_RETURN_IF_ERROR(SetData(record, field, *value));
  }
  return {};
}

// Asks the recording first, if there is one, and falls back to the collector when the recording
// has no entry for the field. A recorded error is returned as the field's error and does not lead
// to a device read.
Result<types::HostValue> Bindings::compute(const Record& record, const FieldDef& f) const {
  const std::string& resource = record.Def().name;
  const RuntimePtr& rt = record.Runtime();
  if (f.key != kNoRecordingLookup && rt->HasRecording()) {
    KYT_ASSIGN_OR_RETURN(const types::RawDataPtr raw,
                         rt->FieldResourceFromRecording(resource, record.KytID(), f.name));
    if (raw) {
      if (raw->Error) return Fail(*raw->Error);
      // A recorded null is an answer in itself: the field is null and the collector does not run.
      if (raw->Value.IsNone()) return types::HostValue{};
      if (!FitsField(f, raw->Value)) {
        return Fail(Errorf("recorded value of '{}' in resource '{}' is {}, not {}", f.name,
                           resource, raw->Value.FormName(), KindLabel(f)));
      }
      return raw->Value;
    }
  }
  auto it = collectors_.find(f.key);
  if (it == collectors_.end()) {
    return Fail(Errorf("cannot compute '{}' in resource '{}': no collector for it in this provider",
                       f.name, resource));
  }
  const Collector& c = it->second;
  FieldContext fc{&record, rt, *this};
  Result<types::HostValue> value = types::HostValue{};
  // A collector comes in one of three forms, tried in this order: a whole value, a list of
  // resources, or a single resource. `value` starts as null and stays so when a single-resource
  // collector returns no resource.
  if (c.field) {
    value = c.field(fc);
  } else if (c.list) {
    KYT_ASSIGN_OR_RETURN(collectors::ResourceList list, c.list({rt->JunosDevice(), fc}));
    value = types::HostValue(
        types::List(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())));
  } else if (c.one) {
    KYT_ASSIGN_OR_RETURN(types::ResourcePtr one, c.one({rt->JunosDevice(), fc}));
    if (one) value = types::HostValue(std::move(one));
  }
  // Checks the kind before the value is stored, so a collector that returns, say, text for an int
  // field gives an error naming both kinds. Null passes for every kind.
  if (value && !value->IsNone() && !FitsField(f, *value)) {
    return Fail(Errorf("collector of '{}' in resource '{}' returned {}, not {}", f.name, resource,
                       value->FormName(), KindLabel(f)));
  }
  return value;
}

// A plain field is returned as stored, which is a null pointer if it was not set. For a lazy one
// the record either has the value or runs compute; a failure is wrapped into the field value too,
// so callers get it as data.
FieldValuePtr Bindings::Read(const Record& record, const FieldDef& f) const {
  if (!f.lazy) return record.Load(f.index);
  return record.GetOrCompute(f.index, [&] { return FieldValue::Computed(compute(record, f)); });
}

namespace {

struct FoundField {
  const Record* record = nullptr;
  const FieldDef* field = nullptr;
};

// The record and field a data request names; both null when the resource has no such field.
FoundField findField(const Bindings& b, const kyt::Resource& resource, std::string_view field) {
  const FieldDef* f = b.Getter(resource.KytName() + "." + std::string(field));
  auto* record = dynamic_cast<const Record*>(&resource);
  // The key alone can mislead when type names contain dots: type "a.b" with field "c" and type "a"
  // with field "b.c" both give "a.b.c". Comparing the field's owner with the record's type rejects
  // the wrong pair.
  if (f == nullptr || record == nullptr || &record->Def() != f->owner) return {};
  return {record, f};
}

}  // namespace

std::unique_ptr<pb::DataRes> NotFound(std::string_view resource, std::string_view field) {
  auto reply = std::make_unique<pb::DataRes>();
  // The error travels inside the reply, as it does for a field whose value could not be read.
  reply->Error =
      fmt::format("cannot find '{}' in resource '{}'", ShownText(field), ShownText(resource));
  return reply;
}

std::unique_ptr<pb::DataRes> Bindings::GetData(const kyt::Resource& resource,
                                               std::string_view field) const {
  FoundField found = findField(*this, resource, field);
  if (found.field == nullptr) return NotFound(resource.KytName(), field);
  // May wait for the device when the field is lazy. The pointer that Read returns lives to the end
  // of this statement, so the raw pointer taken from it holds during the conversion.
  return ::kyt::resources::ToDataRes(Read(*found.record, *found.field).get(), found.field->type);
}

std::unique_ptr<pb::DataRes> Bindings::PeekData(const kyt::Resource& resource,
                                                std::string_view field) const {
  FoundField found = findField(*this, resource, field);
  if (found.field == nullptr) return NotFound(resource.KytName(), field);
  FieldValuePtr current = found.record->Load(found.field->index);
  // Nullptr tells the caller that a lazy field has no value yet, and nothing is computed to get
  // one. A plain field gets a reply even when it was not set.
  if (found.field->lazy && !(current && current->IsSet())) return nullptr;
  return ::kyt::resources::ToDataRes(current.get(), found.field->type);
}

}  // namespace kyt::junos::resources
