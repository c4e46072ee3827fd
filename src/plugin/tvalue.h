// Typed field values: each field of a provider's resource record is a Field<T>, a TValue behind its
// own small lock. Computations run outside the lock and the first stored outcome wins, so two
// concurrent first reads may both compute but every reader then answers from one outcome.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "plugin/args.h"
#include "plugin/resources.h"
#include "resources/not_ready.h"
#include "types/convert.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::plugin {

using State = uint8_t;
inline constexpr State kStateIsSet = 1;
inline constexpr State kStateIsNull = 2;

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

  // The reply for a data request about this field, with the field's type code.
  std::unique_ptr<pb::DataRes> ToDataRes(const types::Type& type) const {
    auto res = std::make_unique<pb::DataRes>();
    if (!IsSet()) return res;  // pending: neither data nor error
    if (IsNull()) {
      if (Error) {
        res->Error = Error->Message();
        res->Data = types::NewPrimitive(type);
      } else {
        res->Data = types::NewPrimitive(types::Nil);
      }
      return res;
    }
    types::RawDataPtr raw = types::NewData(type, TValueTraits<T>::To(Data), Error);
    llx::Result r = types::ResultOf(*raw);
    res->Data = std::move(r.Data);
    res->Error = std::move(r.Error);
    return res;
  }
};

// One field of a resource record. Any thread may read or write it.
template <class T>
class Field {
 public:
  TValue<T> Load() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void Store(TValue<T> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // What a compute function does when it finds no value: null, no error.
  void MarkNull() { Store(TValue<T>{T{}, kStateIsSet | kStateIsNull, std::nullopt}); }
  // Publishes `v` unless an outcome is stored already; returns the outcome that stays.
  TValue<T> StoreIfUnset(TValue<T> v) {
    std::lock_guard lock(mu_);
    if (!value_.IsSet()) value_ = std::move(v);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  TValue<T> value_;
};

// Runs `compute` (returning kyt::Result<T>) at most once per stored outcome and answers from the
// field. A failure other than not-ready (resources::IsNotReady, wrapped or not) is stored with the
// field; not-ready leaves it unset.
template <class T, class F>
TValue<T> GetOrCompute(Field<T>& field, F&& compute) {
  if (TValue<T> cur = field.Load(); cur.IsSet()) return cur;
  kyt::Result<T> got = std::forward<F>(compute)();
  if (!got) {
    TValue<T> failed{T{}, 0, got.error()};
    if (resources::IsNotReady(got.error())) return failed;
    failed.State = kStateIsSet | kStateIsNull;
    return field.StoreIfUnset(std::move(failed));
  }
  return field.StoreIfUnset(TValue<T>{std::move(*got), kStateIsSet, std::nullopt});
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
