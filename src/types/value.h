// In-memory values: a type code, a host value whose form follows the kind, and an error that
// travels with the value. Values are immutable once built and shared by pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/ip.h"
#include "types/timex.h"
#include "types/type.h"
#include "utils/error.h"

namespace kyt {

// A resource value: anything that answers its id and name.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual std::string KytID() const = 0;
  virtual std::string KytName() const = 0;
};

}  // namespace kyt

namespace kyt::types {

struct RawData;
using RawDataPtr = std::shared_ptr<const RawData>;
// Values by name: a resource's creation arguments, its recorded fields, a field request's
// arguments.
using Args = std::map<std::string, RawDataPtr>;
using TimePtr = std::shared_ptr<const timex::Time>;
using IPPtr = std::shared_ptr<const RawIP>;

using ResourcePtr = std::shared_ptr<const kyt::Resource>;

// A resource known only by name and id.
struct MockResource final : kyt::Resource {
  MockResource(std::string name, std::string id) : Name(std::move(name)), ID(std::move(id)) {}
  std::string KytID() const override { return ID; }
  std::string KytName() const override { return Name; }
  std::string Name;
  std::string ID;
};

// A byte string that is not text: score bytes and range bytes.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// A reference to a chunk of compiled code: block number in the high 32 bits, chunk number in the
// low 32 bits (both from 1).
struct CodeRef {
  uint64_t ref = 0;
  bool operator==(const CodeRef&) const = default;
};

// A reference of the older code form: the chunk number alone.
struct ChunkRef {
  int32_t chunk = 0;
  bool operator==(const ChunkRef&) const = default;
};

// An element's position as the dict filters hand it to their blocks: a machine word of its own
// form, which the dict rules count as neither an int nor any other kind they know.
struct Position {
  uint64_t index = 0;
  bool operator==(const Position&) const = default;
};

class HostValue;
using List = std::vector<HostValue>;
using StringMap = std::map<std::string, HostValue>;
using IntMap = std::map<int64_t, HostValue>;
using ListPtr = std::shared_ptr<const List>;
using StringMapPtr = std::shared_ptr<const StringMap>;
using IntMapPtr = std::shared_ptr<const IntMap>;

// The host value; the alternative in use follows the kind of the value's type code:
//   none; bool; int64 (int); double (float); text (string, regex, version); Bytes (score, range);
//   time point (time; may be null = absent); RawIP (ip); list (array, dict lists); text-keyed map
//   (map, dict maps, block: entries then hold RawData); int-keyed map; resource; nested RawData
//   (any, block entries); CodeRef (ref, function); ChunkRef (refs of the older code form);
//   Position (list positions inside dicts).
class HostValue {
 public:
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, TimePtr,
                               IPPtr, ListPtr, StringMapPtr, IntMapPtr, ResourcePtr, RawDataPtr,
                               CodeRef, ChunkRef, Position>;

  HostValue() = default;
  HostValue(bool b) : v_(b) {}
  HostValue(int64_t n) : v_(n) {}
  // Narrower integers widen to int64; 64-bit unsigned numbers must be converted by the caller.
  template <class N>
  requires std::is_integral_v<N> &&
      (!std::is_same_v<N, bool>)&&(!std::is_same_v<N, int64_t>)&&(std::is_signed_v<N> ||
                                                                  sizeof(N) < sizeof(int64_t))
          HostValue(N n)
      : v_(static_cast<int64_t>(n)) {}
  HostValue(double f) : v_(f) {}
  HostValue(std::string s) : v_(std::move(s)) {}
  HostValue(const char* s) : v_(std::string(s)) {}
  HostValue(Bytes b) : v_(std::move(b)) {}
  HostValue(TimePtr t) : v_(std::move(t)) {}
  HostValue(IPPtr ip) : v_(std::move(ip)) {}
  HostValue(List l) : v_(std::make_shared<const List>(std::move(l))) {}
  HostValue(ListPtr l) : v_(std::move(l)) {}
  HostValue(StringMap m) : v_(std::make_shared<const StringMap>(std::move(m))) {}
  HostValue(StringMapPtr m) : v_(std::move(m)) {}
  HostValue(IntMap m) : v_(std::make_shared<const IntMap>(std::move(m))) {}
  HostValue(IntMapPtr m) : v_(std::move(m)) {}
  HostValue(ResourcePtr r) : v_(std::move(r)) {}
  HostValue(RawDataPtr d) : v_(std::move(d)) {}
  HostValue(CodeRef ref) : v_(ref) {}
  HostValue(ChunkRef chunk) : v_(chunk) {}
  HostValue(Position p) : v_(p) {}

  HostValue(const HostValue&) = default;
  HostValue(HostValue&&) noexcept = default;
  HostValue& operator=(const HostValue&) = default;
  HostValue& operator=(HostValue&&) noexcept = default;
  // Lists, maps and nested values are released one at a time rather than by destructors calling
  // destructors, so a value nested a million levels deep is freed in constant stack.
  ~HostValue() {
    if (v_.index() >= kFirstNested && v_.index() <= kLastNested) releaseNested();
  }

  bool IsNone() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* If() const {
    return std::get_if<T>(&v_);
  }
  // The alternative T; stops with kyt::Panic when the value has another form.
  template <class T>
  const T& As() const;
  const Variant& variant() const { return v_; }

  // Name of the form, for messages.
  std::string FormName() const;

 private:
  // The alternatives that hold other values: ListPtr, StringMapPtr, IntMapPtr (the resource
  // between them holds none of ours), RawDataPtr.
  static constexpr size_t kFirstNested = 8;
  static constexpr size_t kLastNested = 12;
  void releaseNested() noexcept;

  Variant v_;
};

struct RawData {
  types::Type Type;
  HostValue Value;
  std::optional<kyt::Error> Error;

  // The debugging text (the error is not shown); see text.h.
  std::string String() const;
  // Judgements; see truthy.h.
  std::pair<bool, bool> IsTruthy() const;
  std::pair<bool, bool> IsSuccess() const;
  std::pair<int64_t, bool> Score() const;
};

// A computed value with its origin.
struct RawResult {
  RawDataPtr Data;
  std::string CodeID;
  uint64_t Ref = 0;
};

[[noreturn]] void ThrowWrongForm(const HostValue& v, const char* wanted);

template <class T>
const T& HostValue::As() const {
  if (const T* p = std::get_if<T>(&v_)) return *p;
  ThrowWrongForm(*this, typeid(T).name());
}

// Shared constants: handed out as these very instances.
const RawDataPtr& SharedUnset();
const RawDataPtr& SharedNull();
const RawDataPtr& SharedFalse();
const RawDataPtr& SharedTrue();

RawDataPtr NewData(types::Type t, HostValue v, std::optional<kyt::Error> err = std::nullopt);
RawDataPtr ErrorData(types::Type t, kyt::Error err);

RawDataPtr BoolData(bool b);
template <class N>
requires std::is_integral_v<N> &&(!std::is_same_v<N, bool>)RawDataPtr IntData(N n) {
  return NewData(Int, HostValue(static_cast<int64_t>(n)));
}
RawDataPtr FloatData(double f);
RawDataPtr StringData(std::string s);
RawDataPtr RegexData(std::string s);
RawDataPtr TimeData(const timex::Time& t);
RawDataPtr TimeDataPtr(TimePtr t);
RawDataPtr DictData(HostValue v);
RawDataPtr ScoreData(std::string score_bytes);
RawDataPtr VersionData(std::string s);
RawDataPtr IPData(const RawIP& ip);
RawDataPtr ArrayData(List list, const types::Type& child);
RawDataPtr MapData(StringMap map, const types::Type& child);
RawDataPtr ResourceData(ResourcePtr r, std::string_view name);
RawDataPtr RangeData(std::string range_bytes);
RawDataPtr AnyData(HostValue v);

// Equality of two host values by whole type code; none for codes without equality.
using EqualityFunc = std::function<bool(const HostValue&, const HostValue&)>;
const EqualityFunc* typeEquality(const types::Type& t);

}  // namespace kyt::types
