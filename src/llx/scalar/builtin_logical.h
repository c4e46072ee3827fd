// && and || between scalar kinds, and between scalars and lists or maps. Each pair of kinds has
// one of three forms:
//   short-circuit  the right side is computed only when the left side does not decide;
//   eager          the right side is always computed, then both truths are combined;
//   fixed true     true at once (the shared true), the right side never computed.
// LogicalForms says which pair takes which form; the truth of each kind is its Truth below.
#pragma once

#include <cstdint>
#include <string>

#include "llx/dict_kind.h"
#include "llx/wrappers.h"
#include "types/type.h"
#include "types/value.h"

namespace kyt::llx {

// Truth of one value by kind.
bool truthyBool(bool b);
bool truthyInt(int64_t n);
// NaN is truthy; 0 and -0 are not.
bool truthyFloat(double f);
// Strings and patterns: at least one byte.
bool truthyString(const std::string& s);
// Lists in the short-circuit form: always, an empty list included.
bool truthyArray(const types::HostValue& v);
// Lists and maps in the eager form: at least one element or entry.
bool truthyList(const types::ListPtr& l);
bool truthyMap(const types::StringMapPtr& m);
// A time is never examined: it counts as true.
bool truthyTime(const types::HostValue& v);

enum class LogicalForm : uint8_t { kShortCircuit, kEager, kFixedTrue };
struct LogicalForms {
  LogicalForm andForm;
  LogicalForm orForm;
};

// The forms of left && right and left || right, by kind byte.
constexpr LogicalForms logicalForms(uint8_t left, uint8_t right) {
  using enum LogicalForm;
  using namespace types;
  // A dict is judged from what it holds: always eager, times included.
  if (left == kDict || right == kDict) return {kEager, kEager};
  if (left == kTime && right == kTime) return {kFixedTrue, kFixedTrue};
  if (left == kTime || right == kTime) return {kEager, kFixedTrue};
  if (left == kMapLike || right == kMapLike) return {kEager, kEager};
  auto text = [](uint8_t k) { return k == kString || k == kRegex; };
  if (left == right || left == kBool || right == kBool || (text(left) && text(right))) {
    return {kShortCircuit, kShortCircuit};
  }
  return {kEager, kEager};
}

// The truth functions of one kind: in the short-circuit and in the eager form.
template <uint8_t K, auto S, auto E = S>
struct TruthForms {
  static constexpr uint8_t kKind = K;
  static constexpr auto shortCircuit = S;
  static constexpr auto eager = E;
};

// The truth of the kind K.
template <uint8_t K>
struct Truth;
template <>
struct Truth<types::kBool> : TruthForms<types::kBool, truthyBool> {};
template <>
struct Truth<types::kInt> : TruthForms<types::kInt, truthyInt> {};
template <>
struct Truth<types::kFloat> : TruthForms<types::kFloat, truthyFloat> {};
template <>
struct Truth<types::kString> : TruthForms<types::kString, truthyString> {};
template <>
struct Truth<types::kRegex> : TruthForms<types::kRegex, truthyString> {};
template <>
struct Truth<types::kTime> : TruthForms<types::kTime, truthyTime> {};
template <>
struct Truth<types::kArrayLike> : TruthForms<types::kArrayLike, truthyArray, truthyList> {};
template <>
struct Truth<types::kMapLike> : TruthForms<types::kMapLike, truthyMap> {};
// Judged from what the dict holds (dict_kind.h); a dict always takes the eager form.
template <>
struct Truth<types::kDict> : TruthForms<types::kDict, truthyDict> {};

// The eager operations: both truths combined.
template <auto TL, auto TR>
bool eagerAnd(const wrap::ParamOf<TL, 0>& l, const wrap::ParamOf<TR, 0>& r) {
  return TL(l) && TR(r);
}
template <auto TL, auto TR>
bool eagerOr(const wrap::ParamOf<TL, 0>& l, const wrap::ParamOf<TR, 0>& r) {
  return TL(l) || TR(r);
}

// The shared true, at once; nothing is resolved.
Outcome fixedTrue(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// The handler of left && right (isAnd) or left || right, for L and R two Truth types: bool && int
// is logicalHandler<Truth<kBool>, Truth<kInt>, true>.
template <class L, class R, bool isAnd>
constexpr ChunkHandlerFuncV2 logicalHandler() {
  constexpr LogicalForms forms = logicalForms(L::kKind, R::kKind);
  constexpr LogicalForm form = isAnd ? forms.andForm : forms.orForm;
  if constexpr (form == LogicalForm::kShortCircuit) {
    if constexpr (isAnd) return boolAndOpV2<L::shortCircuit, R::shortCircuit>;
    if constexpr (!isAnd) return boolOrOpV2<L::shortCircuit, R::shortCircuit>;
  } else if constexpr (form == LogicalForm::kEager) {
    if constexpr (isAnd) return boolOpV2<eagerAnd<L::eager, R::eager>>;
    if constexpr (!isAnd) return boolOpV2<eagerOr<L::eager, R::eager>>;
  } else {
    return fixedTrue;
  }
}

}  // namespace kyt::llx
