// Typed field values: each field of a provider's resource record is a Field<T>, the one lazy field
// value (resources/field_value.h) seen as a T. Its state, the first-outcome-wins rule and the
// reply to a data request are that value's; this only converts between T and the value model.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "plugin/args.h"
#include "plugin/plugin.kyt.h"
#include "plugin/resources.h"
#include "resources/field_value.h"
#include "types/convert.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::plugin {

namespace pb = ::tarvoln::providers::v1;

using State = uint8_t;
inline constexpr State kStateIsSet = resources::FieldValue::kSet;
inline constexpr State kStateIsNull = resources::FieldValue::kNull;

// How a field's value type meets the value model.
template <class T>
struct TValueTraits;

template <>
struct TValueTraits<std::string> {
  static types::HostValue To(const std::string& v) { return types::HostValue(v); }
  static std::optional<std::string> From(const types::HostValue& v) {
    if (auto* p = v.If<std::string>()) return *p;
    return std::nullopt;
  }
};
template <>
struct TValueTraits<int64_t> {
  static types::HostValue To(int64_t v) { return types::HostValue(v); }
  static std::optional<int64_t> From(const types::HostValue& v) {
    if (auto* p = v.If<int64_t>()) return *p;
    return std::nullopt;
  }
};
template <>
struct TValueTraits<bool> {
  static types::HostValue To(bool v) { return types::HostValue(v); }
  static std::optional<bool> From(const types::HostValue& v) {
    if (auto* p = v.If<bool>()) return *p;
    return std::nullopt;
  }
};
template <>
struct TValueTraits<types::ListPtr> {
  static types::HostValue To(const types::ListPtr& v) {
    return v ? types::HostValue(v) : types::HostValue();
  }
  static std::optional<types::ListPtr> From(const types::HostValue& v) {
    if (auto* p = v.If<types::ListPtr>(); p && *p) return *p;
    return std::nullopt;
  }
};
// The any-value type: every present value matches and is handed over unchanged.
template <>
struct TValueTraits<types::HostValue> {
  static types::HostValue To(const types::HostValue& v) { return v; }
  static std::optional<types::HostValue> From(const types::HostValue& v) { return v; }
};
// A reference to a resource record of one type; only a record of exactly that type matches.
template <class R>
requires std::derived_from<R, kyt::Resource>
struct TValueTraits<std::shared_ptr<R>> {
  static types::HostValue To(const std::shared_ptr<R>& v) {
    return v ? types::HostValue(types::ResourcePtr(v)) : types::HostValue();
  }
  static std::optional<std::shared_ptr<R>> From(const types::HostValue& v) {
    auto* p = v.If<types::ResourcePtr>();
    if (!p || !*p) return std::nullopt;
    auto r = std::dynamic_pointer_cast<const R>(*p);
    if (!r) return std::nullopt;
    return std::const_pointer_cast<R>(r);
  }
};

template <class T>
struct TValue {
  T Data{};
  ::kyt::plugin::State State = 0;
  std::optional<kyt::Error> Error;

  bool IsSet() const { return (State & kStateIsSet) != 0; }
  bool IsNull() const { return (State & kStateIsNull) != 0; }

  // The field value this is as the value model holds it.
  resources::FieldValue Untyped() const { return {TValueTraits<T>::To(Data), State, Error}; }
  // The one this is, read as a T: a value of another form reads as T's zero value.
  static TValue<T> Of(const resources::FieldValue& v) {
    return {TValueTraits<T>::From(v.data).value_or(T{}), v.state, v.error};
  }

  // The reply for a data request about this field, with the field's type code.
  std::unique_ptr<pb::DataRes> ToDataRes(const types::Type& type) const {
    resources::FieldValue v = Untyped();
    return resources::ToDataRes(&v, type);
  }
};

// One field of a resource record. Any thread may read or write it.
template <class T>
class Field {
 public:
  TValue<T> Load() const {
    resources::FieldValuePtr v = value_.Load();
    return v ? TValue<T>::Of(*v) : TValue<T>{};
  }
  void Store(TValue<T> v) {
    value_.Store(std::make_shared<const resources::FieldValue>(v.Untyped()));
  }
  // What a compute function does when it finds no value: null, no error.
  void MarkNull() { Store(TValue<T>{T{}, kStateIsSet | kStateIsNull, std::nullopt}); }
  // Publishes `v` unless an outcome is stored already; returns the outcome that stays.
  TValue<T> StoreIfUnset(TValue<T> v) {
    return TValue<T>::Of(*value_.GetOrCompute([&] { return v.Untyped(); }));
  }

  // Runs `compute` (returning kyt::Result<T>) unless an outcome is stored; the outcome that stays.
  template <class F>
  TValue<T> GetOrCompute(F&& compute) {
    resources::FieldValuePtr v = value_.GetOrCompute([&] {
      kyt::Result<T> got = std::forward<F>(compute)();
      if (!got) return resources::FieldValue::Failure(got.error());
      return resources::FieldValue::Value(TValueTraits<T>::To(*got));
    });
    return TValue<T>::Of(*v);
  }

 private:
  resources::LazyField value_;
};

// Runs `compute` (returning kyt::Result<T>) at most once per stored outcome and answers from the
// field. A failure other than not-ready (resources::IsNotReady, wrapped or not) or abandoned
// (kyt::IsAbandoned) is stored with the field; those two leave it unset.
template <class T, class F>
TValue<T> GetOrCompute(Field<T>& field, F&& compute) {
  return field.GetOrCompute(std::forward<F>(compute));
}

// A field from an incoming raw value: null when absent, the value when it has the type T, else
// unset and false.
template <class T>
std::pair<TValue<T>, bool> RawToTValue(const types::HostValue& value,
                                       std::optional<kyt::Error> error) {
  bool absent = value.IsNone();
  if (auto* r = value.If<types::ResourcePtr>(); r && !*r) absent = true;
  if (absent) return {TValue<T>{T{}, kStateIsSet | kStateIsNull, std::move(error)}, true};
  if (std::optional<T> v = TValueTraits<T>::From(value)) {
    return {TValue<T>{std::move(*v), kStateIsSet, std::move(error)}, true};
  }
  return {TValue<T>{}, false};
}

}  // namespace kyt::plugin
