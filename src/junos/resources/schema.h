// The Junos resource schema: the 32 types and 229 fields of schema.def as constant tables, and the
// descriptors built from them once at start (type codes, field indexes, default-id templates).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/type.h"

namespace kyt::junos::resources {

// Lets the name tables answer string_view lookups without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

enum class FieldKind { kBool, kInt, kString, kDict, kStrings, kResources, kResource };

struct ResourceSpec {
  std::string_view name;
  bool init;
  std::string_view default_id;
};

struct FieldSpec {
  std::string_view resource;
  std::string_view name;
  FieldKind kind;
  std::string_view ref;  // the referenced resource type, for kResources and kResource
  bool lazy;
};

inline constexpr ResourceSpec kResourceSpecs[] = {
#define KYT_RESOURCE(name, init, id) {name, init, id},
#include "junos/resources/schema.def"
};

inline constexpr FieldSpec kFieldSpecs[] = {
#define KYT_FIELD(resource, field, kind, ref, lazy) \
  {resource, field, FieldKind::k##kind, ref, lazy},
#include "junos/resources/schema.def"
};

static_assert(std::size(kResourceSpecs) == 32);
static_assert(std::size(kFieldSpecs) == 229);

struct ResourceDef;

struct FieldDef {
  const ResourceDef* owner = nullptr;
  size_t index = 0;  // position within the owner's fields
  std::string name;
  FieldKind kind = FieldKind::kString;
  std::string ref;
  bool lazy = false;
  types::Type type;  // the code its getter answers with
  std::string key;   // resource name, ".", field name
};

// One piece of a default-id template: literal text, or a field (with a fallback field used when
// the first one is empty).
struct IdPart {
  std::string text;
  int field = -1;
  int fallback = -1;
};

struct ResourceDef {
  std::string name;
  std::string record;  // "kyt" + the resource path in upper camel case
  bool init = false;
  std::vector<FieldDef> fields;
  std::vector<IdPart> default_id;  // empty: the id stays empty
  NameMap<size_t> by_name;

  const FieldDef* Field(std::string_view field) const;
};

// The descriptors, built once from the constant tables; stops with kyt::Panic on a malformed
// description (a template naming a missing field, a reference to a missing type).
class Schema {
 public:
  static const Schema& Get();

  const ResourceDef* Resource(std::string_view name) const;
  const std::vector<ResourceDef>& Resources() const { return defs_; }

 private:
  Schema();
  std::vector<ResourceDef> defs_;
  NameMap<const ResourceDef*> by_name_;
};

// The type code a field of this kind answers with.
types::Type FieldType(FieldKind kind, std::string_view ref);
// "kyt" + each dotted segment with a capital first letter.
std::string RecordName(std::string_view resource);

}  // namespace kyt::junos::resources
