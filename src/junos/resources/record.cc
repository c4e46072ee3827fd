/*
 * Keeps a resource instance's field values in a fixed array of lazy slots, one per field of its
 * descriptor. Access by index passes through slot(), which panics when out of range, while Text
 * and Number resolve a name first and then read only what is stored. The setters are const because
 * records are shared as pointers to const. FitsField and KindLabel serve the check of a value
 * against a field and the message about it.
 */
#include "junos/resources/record.h"

#include "utils/panic.h"

namespace kyt::junos::resources {

// The descriptor is kept by reference, so it must outlive the record, and the slot count is fixed
// here from its field list.
Record::Record(const ResourceDef& def, RuntimePtr runtime)
    : def_(def),
      runtime_(std::move(runtime)),
      fields_(std::make_unique<::kyt::resources::LazyField[]>(def.fields.size())) {}

std::string Record::KytID() const {
  // The local pointer keeps the text alive during the copy, even if SetID stores a new one
  // meanwhile.
  auto id = id_.Load();
  return id ? *id : std::string();
}

void Record::SetID(std::string id) const {
  id_.Store(std::make_shared<const std::string>(std::move(id)));
}

::kyt::resources::LazyField& Record::slot(size_t index) const {
  if (index >= def_.fields.size()) throw kyt::Panic("field index out of range in " + def_.name);
  return fields_[index];
}

FieldValuePtr Record::Load(size_t index) const { return slot(index).Load(); }

void Record::Store(size_t index, FieldValuePtr value) const { slot(index).Store(std::move(value)); }

std::string Record::Text(std::string_view field) const {
  const FieldDef* f = def_.Field(field);
  if (f == nullptr) return {};
  FieldValuePtr v = Load(f->index);
  if (!v) return {};
  const std::string* s = v->data.If<std::string>();
  return s ? *s : std::string();
}

int64_t Record::Number(std::string_view field) const {
  const FieldDef* f = def_.Field(field);
  if (f == nullptr) return 0;
  FieldValuePtr v = Load(f->index);
  if (!v) return 0;
  const int64_t* n = v->data.If<int64_t>();
  return n ? *n : 0;
}

bool FitsField(const FieldDef& f, const types::HostValue& v) {
  switch (f.kind) {
    case FieldKind::kBool:
      return v.Is<bool>();
    case FieldKind::kInt:
      return v.Is<int64_t>();
    case FieldKind::kString:
      return v.Is<std::string>();
    case FieldKind::kDict:
      return true;
    case FieldKind::kStrings:
    case FieldKind::kResources:
      // Only the container is checked; the kinds of its elements are not looked at.
      return v.Is<types::ListPtr>();
    case FieldKind::kResource: {
      const types::ResourcePtr* r = v.If<types::ResourcePtr>();
      if (r == nullptr || !*r) return false;
      auto* rec = dynamic_cast<const Record*>(r->get());
      // A record of another resource type is refused by its descriptor's name.
      return rec != nullptr && rec->Def().name == f.ref;
    }
  }
  return false;
}

std::string KindLabel(const FieldDef& f) {
  switch (f.kind) {
    case FieldKind::kBool:
      return "bool";
    case FieldKind::kInt:
      return "int";
    case FieldKind::kString:
      return "string";
    case FieldKind::kDict:
      return "dict";
    case FieldKind::kStrings:
      return "[]string";
    case FieldKind::kResources:
      return "[]" + f.ref;
    case FieldKind::kResource:
      return f.ref;
  }
  return "?";
}

}  // namespace kyt::junos::resources
