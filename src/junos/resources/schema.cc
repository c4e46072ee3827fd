/*
 * Expands the constant resource and field tables into linked descriptors, held in one process-wide
 * instance. The constructor works in passes: it creates the resources, indexes them by name, hands
 * each its fields, and last links owners, checks references and parses the id templates. That
 * order matters because a field may refer to a resource listed after its own, and a template needs
 * the full field list of its resource.
 */
#include "junos/resources/schema.h"

#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::junos::resources {

types::Type FieldType(FieldKind kind, std::string_view ref) {
  switch (kind) {
    case FieldKind::kBool:
      return types::Bool;
    case FieldKind::kInt:
      return types::Int;
    case FieldKind::kString:
      return types::String;
    case FieldKind::kDict:
      return types::Dict;
    case FieldKind::kStrings:
      return types::Array(types::String);
    case FieldKind::kResources:
      return types::Array(types::Resource(ref));
    case FieldKind::kResource:
      return types::Resource(ref);
  }
  throw kyt::Panic("unknown field kind");
}

std::string RecordName(std::string_view resource) {
  // Each dot is dropped and raises the next letter, so "junos.interface" becomes
  // "kytJunosInterface".
  std::string out = "kyt";
  bool up = true;
  for (char c : resource) {
    if (c == '.') {
      up = true;
      continue;
    }
    out += up ? AsciiUpper(c) : c;
    up = false;
  }
  return out;
}

const FieldDef* ResourceDef::Field(std::string_view field) const {
  auto it = by_name.find(field);
  return it == by_name.end() ? nullptr : &fields[it->second];
}

namespace {

// "{a}" and "{a|b}" placeholders between literal text.
std::vector<IdPart> parseIdTemplate(const ResourceDef& def, std::string_view tmpl) {
  // With text fields name and id, "{name|id}/x" gives two parts: a field part for name with id as
  // fallback, then the literal "/x" with both indexes at -1.
  std::vector<IdPart> parts;
  auto fieldIndex = [&](std::string_view name) {
    const FieldDef* f = def.Field(name);
    if (f == nullptr || (f->kind != FieldKind::kString && f->kind != FieldKind::kInt)) {
      throw kyt::Panic("default id of " + def.name + " names no text or number field " +
                       std::string(name));
    }
    return static_cast<int>(f->index);
  };
  while (!tmpl.empty()) {
    size_t open = tmpl.find('{');
    if (open != 0) {
      parts.push_back({std::string(tmpl.substr(0, open)), -1, -1});
      // The literal just added took the whole rest, and npos must not reach remove_prefix.
      if (open == std::string_view::npos) break;
      tmpl.remove_prefix(open);
    }
    size_t close = tmpl.find('}');
    if (close == std::string_view::npos) throw kyt::Panic("unclosed default id of " + def.name);
    std::string_view inner = tmpl.substr(1, close - 1);
    IdPart part;
    size_t bar = inner.find('|');
    // Without a bar, bar is npos and substr takes the whole placeholder.
    part.field = fieldIndex(inner.substr(0, bar));
    if (bar != std::string_view::npos) part.fallback = fieldIndex(inner.substr(bar + 1));
    parts.push_back(std::move(part));
    tmpl.remove_prefix(close + 1);
  }
  return parts;
}

}  // namespace

Schema::Schema() {
  defs_.reserve(std::size(kResourceSpecs));
  for (const ResourceSpec& spec : kResourceSpecs) {
    ResourceDef def;
    def.name = std::string(spec.name);
    def.record = RecordName(spec.name);
    def.init = spec.init;
    defs_.push_back(std::move(def));
  }
  // Pointers are taken only now that defs_ has stopped growing; a later push_back could move the
  // descriptors and leave them dangling.
  for (ResourceDef& def : defs_) by_name_.emplace(def.name, &def);
  for (const FieldSpec& spec : kFieldSpecs) {
    auto it = by_name_.find(spec.resource);
    if (it == by_name_.end())
      throw kyt::Panic("field of unknown resource " + std::string(spec.resource));
    auto* def = const_cast<ResourceDef*>(it->second);
    FieldDef f;
    // Taken before the push_back, so it equals the position the field is about to get, which is
    // also the record's slot number.
    f.index = def->fields.size();
    f.name = std::string(spec.name);
    f.kind = spec.kind;
    f.ref = std::string(spec.ref);
    f.lazy = spec.lazy;
    f.type = FieldType(spec.kind, spec.ref);
    f.key = def->name + "." + f.name;
    if (!def->by_name.emplace(f.name, f.index).second) throw kyt::Panic("duplicate field " + f.key);
    def->fields.push_back(std::move(f));
  }
  for (size_t i = 0; i < defs_.size(); i++) {
    ResourceDef& def = defs_[i];
    for (FieldDef& f : def.fields) {
      // The field vectors are complete too, so from here the address of a field stays valid as
      // long as the schema.
      f.owner = &def;
      bool refers = f.kind == FieldKind::kResource || f.kind == FieldKind::kResources;
      if (refers && by_name_.find(f.ref) == by_name_.end()) {
        throw kyt::Panic(f.key + " refers to unknown resource " + f.ref);
      }
    }
    // Index i fits both arrays because defs_ was filled in the order of kResourceSpecs.
    def.default_id = parseIdTemplate(def, kResourceSpecs[i].default_id);
  }
}

const Schema& Schema::Get() {
  // The language makes the first call build it once even when threads race; if the constructor
  // throws, the next call tries again.
  static const Schema schema;
  return schema;
}

const ResourceDef* Schema::Resource(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

}  // namespace kyt::junos::resources
