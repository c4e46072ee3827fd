/*
 * Pairs a type's code with the encoded bytes of a value to make records, and reads a few facts
 * back out of them. The scalar constructors encode first and then go through NewPrimitive, while
 * arrays keep their elements as child records and leave the byte value empty. The shared constants
 * are built by make on first use and leave here as owned records only through Copy.
 */
#include "types/primitive.h"

#include <limits>

#include "types/valuebytes.h"

namespace kyt::types {
namespace {

llx::Primitive make(const Type& t, std::string value = {}) {
  llx::Primitive p;
  p.Type = t.Code();
  p.Value = std::move(value);
  return p;
}

}  // namespace

const llx::Primitive& unsetPrimitive() {
  static const llx::Primitive p = make(Unset);
  return p;
}
const llx::Primitive& nullPrimitive() {
  static const llx::Primitive p = make(Nil);
  return p;
}
const llx::Primitive& emptyPrimitive() {
  static const llx::Primitive p = make(Empty);
  return p;
}
const llx::Primitive& intInfinityPrimitive() {
  static const llx::Primitive p = make(Int, int2bytes(std::numeric_limits<int64_t>::max()));
  return p;
}
const llx::Primitive& intNegInfinityPrimitive() {
  static const llx::Primitive p = make(Int, int2bytes(std::numeric_limits<int64_t>::min()));
  return p;
}
const llx::Primitive& unboundedFuturePrimitive() {
  static const llx::Primitive p = make(Time, time2bytes(timex::UnboundedFutureTime()));
  return p;
}
const llx::Primitive& unboundedPastPrimitive() {
  static const llx::Primitive p = make(Time, time2bytes(timex::UnboundedPastTime()));
  return p;
}

PrimitivePtr NewPrimitive(const Type& t, std::string value) {
  auto p = std::make_unique<llx::Primitive>();
  p->Type = t.Code();
  p->Value = std::move(value);
  return p;
}

PrimitivePtr Copy(const llx::Primitive& p) { return p.CloneVT(); }

PrimitivePtr BoolPrimitive(bool b) { return NewPrimitive(Bool, bool2bytes(b)); }
PrimitivePtr IntPrimitive(int64_t n) { return NewPrimitive(Int, int2bytes(n)); }
PrimitivePtr FloatPrimitive(double f) { return NewPrimitive(Float, float2bytes(f)); }
PrimitivePtr StringPrimitive(std::string s) { return NewPrimitive(String, std::move(s)); }
PrimitivePtr RegexPrimitive(std::string s) { return NewPrimitive(Regex, std::move(s)); }

// The shared null record cannot be handed out as an owned pointer, hence the copy.
PrimitivePtr TimePrimitive(const timex::Time* t) {
  if (t == nullptr) return Copy(nullPrimitive());
  return NewPrimitive(Time, time2bytes(*t));
}

PrimitivePtr ArrayPrimitive(std::vector<PrimitivePtr> list, const Type& child) {
  auto p = NewPrimitive(Array(child));
  p->Array = std::move(list);
  return p;
}

PrimitivePtr RangePrimitive(std::string range_bytes) {
  return NewPrimitive(types::RangeType, std::move(range_bytes));
}

// The reference is stored as a signed integer with the same bits; RefV2 casts it back.
PrimitivePtr FunctionPrimitive(uint64_t ref) {
  return NewPrimitive(Function(0), int2bytes(static_cast<int64_t>(ref)));
}

bool IsNil(const llx::Primitive* p) { return p == nullptr || Type(p->Type).Is(kNull); }

// Counts value bytes only, not type codes, plus a flat 8 for an array or 12 for a map with its key
// lengths. An array of two one-byte elements gives 8 + 1 + 1 = 10; absent children add nothing.
int64_t Size(const llx::Primitive& p) {
  Type t(p.Type);
  if (t.NotSet()) return 0;
  if (t.IsArray()) {
    int64_t n = 8;
    for (const auto& e : p.Array) n += e ? Size(*e) : 0;
    return n;
  }
  if (t.IsMap()) {
    int64_t n = 12;
    for (const auto& [k, v] : p.Map) n += static_cast<int64_t>(k.size()) + (v ? Size(*v) : 0);
    return n;
  }
  return static_cast<int64_t>(p.Value.size());
}

std::pair<uint64_t, bool> RefV2(const llx::Primitive& p) {
  // The kind read in place: a copy into a Type here trips GCC 12's uninitialised-use analysis.
  const std::string& code = p.Type;
  // A ref code must be one byte long, but for functions the first byte decides, since more may
  // follow it.
  const bool ref = code.size() == 1 && static_cast<uint8_t>(code[0]) == kRef;
  if (ref || (!code.empty() && static_cast<uint8_t>(code[0]) == kFunctionLike)) {
    return {static_cast<uint64_t>(bytes2int(p.Value)), true};
  }
  return {0, false};
}

std::pair<int32_t, bool> RefV1(const llx::Primitive& p) {
  auto [ref, ok] = RefV2(p);
  // Keeps the low 32 bits, so a reference of 2^32 + 5 comes out as 5.
  return {static_cast<int32_t>(static_cast<uint32_t>(ref & 0xFFFFFFFF)), ok};
}

}  // namespace kyt::types
