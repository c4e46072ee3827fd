// The one record every Junos resource instance is: its runtime, its id and one cached value per
// field of its type, laid out by the type's descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "junos/resources/runtime.h"
#include "junos/resources/schema.h"
#include "resources/field_value.h"
#include "types/value.h"
#include "utils/atomic_shared.h"
#include "utils/error.h"

namespace kyt::junos::resources {

// One field's cached value: the one lazy field value every provider's records keep.
using ::kyt::resources::FieldValue;
using ::kyt::resources::FieldValuePtr;

class Record final : public kyt::Resource {
 public:
  Record(const ResourceDef& def, RuntimePtr runtime);

  std::string KytID() const override;
  std::string KytName() const override { return def_.name; }

  const ResourceDef& Def() const { return def_; }
  const RuntimePtr& Runtime() const { return runtime_; }

  void SetID(std::string id) const;
  // The stored value, nothing computed; null while the field is unset.
  FieldValuePtr Load(size_t index) const;
  void Store(size_t index, FieldValuePtr value) const;
  // The field's stored outcome, else `compute`'s, kept unless another came first.
  template <class F>
  FieldValuePtr GetOrCompute(size_t index, F&& compute) const {
    return slot(index).GetOrCompute(std::forward<F>(compute));
  }

  // The stored text or number of a field, its zero value while unset, null or of another kind.
  std::string Text(std::string_view field) const;
  int64_t Number(std::string_view field) const;

 private:
  ::kyt::resources::LazyField& slot(size_t index) const;

  const ResourceDef& def_;
  RuntimePtr runtime_;
  mutable AtomicShared<const std::string> id_;
  std::unique_ptr<::kyt::resources::LazyField[]> fields_;
};

using RecordPtr = std::shared_ptr<const Record>;

// Whether a host value is of the kind a field stores (a dict field takes every kind).
bool FitsField(const FieldDef& f, const types::HostValue& v);
// Short label of a field kind for messages, e.g. "[]junos.interface".
std::string KindLabel(const FieldDef& f);

}  // namespace kyt::junos::resources
