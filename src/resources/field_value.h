// One lazy field's value, the one form in which every provider's resource records keep a field:
// set or not, null or not, with the error it came with. A field keeps the first outcome stored,
// so two concurrent first reads may both compute but every reader answers from one outcome. Only
// what the outside world answered is stored: not-ready and work its caller gave up are not.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "plugin/plugin.kyt.h"
#include "types/type.h"
#include "types/value.h"
#include "utils/atomic_shared.h"
#include "utils/error.h"

namespace kyt::resources {

struct FieldValue {
  static constexpr uint8_t kSet = 1;
  static constexpr uint8_t kNull = 2;

  types::HostValue data;
  uint8_t state = 0;
  std::optional<kyt::Error> error;

  bool IsSet() const { return (state & kSet) != 0; }
  bool IsNull() const { return (state & kNull) != 0; }

  static FieldValue Value(types::HostValue data, std::optional<kyt::Error> error = std::nullopt) {
    return {std::move(data), kSet, std::move(error)};
  }
  static FieldValue Null(std::optional<kyt::Error> error = std::nullopt) {
    return {{}, kSet | kNull, std::move(error)};
  }
  // A computation's failure: kept as a null field with its error, except not-ready and
  // abandoned (kyt::IsAbandoned: its caller went away), which leave the field unset: the error
  // answers this read only, and the next read computes again.
  static FieldValue Failure(kyt::Error error);
  // A computation's outcome, where a value of no form makes the field null.
  static FieldValue Computed(kyt::Result<types::HostValue> outcome);
};
using FieldValuePtr = std::shared_ptr<const FieldValue>;

// The answer to a data request for a field, with the field's type code: neither data nor error
// while it is unset (null: nothing stored yet), but for an abandoned computation's error. The one
// way a field's outcome becomes a reply.
std::unique_ptr<::tarvoln::providers::v1::DataRes> ToDataRes(const FieldValue* value,
                                                             const types::Type& type);

// One field of a record. Any thread may read or store it.
class LazyField {
 public:
  // Null while nothing is stored.
  FieldValuePtr Load() const { return value_.Load(); }
  void Store(FieldValuePtr value) { value_.Store(std::move(value)); }

  // The stored outcome; else `compute`'s (a FieldValue), stored unless another outcome came
  // first, in which case that one is answered. An unset outcome is answered, not stored.
  template <class F>
  FieldValuePtr GetOrCompute(F&& compute) {
    FieldValuePtr current = Load();
    if (current && current->IsSet()) return current;
    auto computed = std::make_shared<const FieldValue>(std::forward<F>(compute)());
    if (!computed->IsSet()) return computed;
    while (!(current && current->IsSet())) {
      if (value_.CompareExchange(current, computed)) return computed;
    }
    return current;
  }

 private:
  AtomicShared<const FieldValue> value_;
};

}  // namespace kyt::resources
