/*
 * Builds immutable typed values shared by pointer, frees nested ones without deep recursion, and
 * supplies equality for some scalar types. The data makers go through NewData, except that an
 * absent time or an empty address yields the shared null constant. When the last owner of a list,
 * map or nested value lets go, the content joins a per-thread queue that the outermost release
 * drains. Equality is looked up by the whole type code.
 */
#include "types/value.h"

#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "utils/panic.h"

namespace kyt::types {

std::string HostValue::FormName() const {
  // Indexed by the variant's alternative number, so the names must stay in the order of
  // HostValue::Variant.
  static constexpr const char* kNames[] = {
      "none",   "bool",  "int64",          "float64",       "string",   "[]byte",   "*time.Time",
      "*RawIP", "[]any", "map[string]any", "map[int64]any", "resource", "*RawData", "ref",
      "ref32",  "int",
  };
  return kNames[v_.index()];
}

namespace {

// The destructor tests the index range 8 to 12 to find values that need releaseNested. An
// alternative inserted before or inside that range shifts the indexes, and this check then stops
// the build.
static_assert(std::is_same_v<std::variant_alternative_t<8, HostValue::Variant>, ListPtr> &&
              std::is_same_v<std::variant_alternative_t<12, HostValue::Variant>, RawDataPtr>);

template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};

// Set while this thread releases nested values: where the ones met meanwhile wait their turn.
thread_local std::vector<HostValue::Variant>* releasing = nullptr;

// True just for a shared pointer with a count of 1. An empty pointer counts 0, so a moved-from
// value gives false and is not queued.
bool lastOwner(const HostValue::Variant& v) {
  return std::visit(
      [](const auto& x) {
        if constexpr (IsShared<std::decay_t<decltype(x)>>::value) {
          return x.use_count() == 1;
        } else {
          return false;
        }
      },
      v);
}

}  // namespace

// The outermost call on a thread sets up the queue and drains it; calls made by destructors during
// that time only push and return. For a list in a list in a list, freeing the outer one queues the
// middle one, and freeing that queues the inner one, so the stack does not grow with the depth.
void HostValue::releaseNested() noexcept {
  // Another owner keeps it: dropping this one only lowers a count.
  if (!lastOwner(v_)) return;
  if (releasing != nullptr) {
    releasing->push_back(std::move(v_));
    return;
  }
  // Holds bare variants, not HostValues: a HostValue destroyed in the loop below would queue
  // itself again and the loop would not end.
  std::vector<Variant> pending;
  releasing = &pending;
  { Variant last = std::move(v_); }
  while (!pending.empty()) {
    // Taken out and popped before it is destroyed at the end of the block, because its destruction
    // may push to this same vector.
    Variant last = std::move(pending.back());
    pending.pop_back();
  }
  // Cleared before the queue goes out of scope, so that the next release on this thread sets up
  // its own.
  releasing = nullptr;
}

// The message names the form found; the wanted type is not used.
void ThrowWrongForm(const HostValue& v, const char*) {
  throw kyt::Panic("host value of form " + v.FormName() + " does not match its type");
}

namespace {

RawDataPtr constant(types::Type t, HostValue v) {
  return std::make_shared<const RawData>(RawData{std::move(t), std::move(v), std::nullopt});
}

}  // namespace

// Unset and null both carry an empty host value, so their type code alone tells them apart.
const RawDataPtr& SharedUnset() {
  static const RawDataPtr d = constant(Unset, {});
  return d;
}
const RawDataPtr& SharedNull() {
  static const RawDataPtr d = constant(Nil, {});
  return d;
}
const RawDataPtr& SharedFalse() {
  static const RawDataPtr d = constant(Bool, HostValue(false));
  return d;
}
const RawDataPtr& SharedTrue() {
  static const RawDataPtr d = constant(Bool, HostValue(true));
  return d;
}

RawDataPtr NewData(types::Type t, HostValue v, std::optional<kyt::Error> err) {
  return std::make_shared<const RawData>(RawData{std::move(t), std::move(v), std::move(err)});
}

// The value stays empty but the type is kept, so a reader still learns what kind of value failed.
RawDataPtr ErrorData(types::Type t, kyt::Error err) {
  return NewData(std::move(t), HostValue(), std::move(err));
}

// Makes a new instance on each call, so its pointer never equals that of SharedTrue or
// SharedFalse.
RawDataPtr BoolData(bool b) { return NewData(Bool, HostValue(b)); }
RawDataPtr FloatData(double f) { return NewData(Float, HostValue(f)); }
RawDataPtr StringData(std::string s) { return NewData(String, HostValue(std::move(s))); }
RawDataPtr RegexData(std::string s) { return NewData(Regex, HostValue(std::move(s))); }
RawDataPtr TimeData(const timex::Time& t) {
  return NewData(Time, HostValue(std::make_shared<const timex::Time>(t)));
}
RawDataPtr TimeDataPtr(TimePtr t) {
  // The result then has the null type, not a time type with an absent value.
  if (!t) return SharedNull();
  return NewData(Time, HostValue(std::move(t)));
}
RawDataPtr DictData(HostValue v) { return NewData(Dict, std::move(v)); }
RawDataPtr ScoreData(std::string b) { return NewData(Score, HostValue(Bytes{std::move(b)})); }
RawDataPtr VersionData(std::string s) { return NewData(Version, HostValue(std::move(s))); }
RawDataPtr IPData(const RawIP& ip) {
  if (ip.Address.empty()) return SharedNull();
  return NewData(IP, HostValue(std::make_shared<const RawIP>(ip)));
}
RawDataPtr ArrayData(List list, const types::Type& child) {
  return NewData(Array(child), HostValue(std::move(list)));
}
RawDataPtr MapData(StringMap map, const types::Type& child) {
  // The key is always text, so the key check of Map is not needed.
  return NewData(types::Type(std::string{char(kMapLike), char(kString)} + child.Code()),
                 HostValue(std::move(map)));
}
RawDataPtr ResourceData(ResourcePtr r, std::string_view name) {
  return NewData(Resource(name), HostValue(std::move(r)));
}
RawDataPtr RangeData(std::string r) {
  return NewData(types::RangeType, HostValue(Bytes{std::move(r)}));
}
RawDataPtr AnyData(HostValue v) { return NewData(Any, std::move(v)); }

namespace {

// Compares two values of form T. If either has another form, If gives null and the answer is
// false, where As would throw.
template <class T>
EqualityFunc same() {
  return [](const HostValue& a, const HostValue& b) {
    const T* x = a.If<T>();
    const T* y = b.If<T>();
    return x != nullptr && y != nullptr && *x == *y;
  };
}

const std::unordered_map<std::string, EqualityFunc>& equalityTable() {
  static const std::unordered_map<std::string, EqualityFunc> table = {
      {Bool.Code(), same<bool>()},
      {Int.Code(), same<int64_t>()},
      // IEEE comparison: NaN equals nothing, 0 equals -0.
      {Float.Code(), same<double>()},
      {String.Code(), same<std::string>()},
      {Regex.Code(), same<std::string>()},
      {Time.Code(),
       [](const HostValue& a, const HostValue& b) {
         const TimePtr* x = a.If<TimePtr>();
         const TimePtr* y = b.If<TimePtr>();
         // An absent time equals nothing, not even another absent time.
         return x != nullptr && y != nullptr && *x && *y && (*x)->Equal(**y);
       }},
      // Score values come as score bytes everywhere; the same bytes are the same score.
      {Score.Code(),
       [](const HostValue& a, const HostValue& b) {
         const Bytes* x = a.If<Bytes>();
         const Bytes* y = b.If<Bytes>();
         return x != nullptr && y != nullptr && *x == *y;
       }},
  };
  return table;
}

}  // namespace

// The pointer leads into a static table that is not changed after it is built, so callers may keep
// it.
const EqualityFunc* typeEquality(const types::Type& t) {
  const auto& table = equalityTable();
  auto it = table.find(t.Code());
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace kyt::types
