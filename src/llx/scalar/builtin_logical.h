// && and || between scalar kinds, and between scalars and lists or maps. Each pair of kinds has
// one of three forms:
//   short-circuit  the right side is computed only when the left side does not decide;
//   eager          the right side is always computed, then both truths are combined;
//   fixed true     true at once (the shared true), the right side never computed.
// LogicalForms says which pair takes which form; the truth of each kind is its Truth type below.
#pragma once

#include <cstdint>
#include <string>

#include "llx/dict_kind.h"
#include "llx/table/rows.h"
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
struct BoolTruth {
  static constexpr uint8_t kKind = types::kBool;
  static constexpr auto shortCircuit = truthyBool;
  static constexpr auto eager = truthyBool;
};
struct IntTruth {
  static constexpr uint8_t kKind = types::kInt;
  static constexpr auto shortCircuit = truthyInt;
  static constexpr auto eager = truthyInt;
};
struct FloatTruth {
  static constexpr uint8_t kKind = types::kFloat;
  static constexpr auto shortCircuit = truthyFloat;
  static constexpr auto eager = truthyFloat;
};
struct StringTruth {
  static constexpr uint8_t kKind = types::kString;
  static constexpr auto shortCircuit = truthyString;
  static constexpr auto eager = truthyString;
};
struct RegexTruth {
  static constexpr uint8_t kKind = types::kRegex;
  static constexpr auto shortCircuit = truthyString;
  static constexpr auto eager = truthyString;
};
struct TimeTruth {
  static constexpr uint8_t kKind = types::kTime;
  static constexpr auto shortCircuit = truthyTime;
  static constexpr auto eager = truthyTime;
};
struct ArrayTruth {
  static constexpr uint8_t kKind = types::kArrayLike;
  static constexpr auto shortCircuit = truthyArray;
  static constexpr auto eager = truthyList;
};
struct MapTruth {
  static constexpr uint8_t kKind = types::kMapLike;
  static constexpr auto shortCircuit = truthyMap;
  static constexpr auto eager = truthyMap;
};
// Judged from what the dict holds (dict_kind.h); a dict always takes the eager form.
struct DictTruth {
  static constexpr uint8_t kKind = types::kDict;
  static constexpr auto shortCircuit = truthyDict;
  static constexpr auto eager = truthyDict;
};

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

// The handler of left && right (isAnd) or left || right: boolAndIntV2 is
// logicalHandler<BoolTruth, IntTruth, true>.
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

// The && and || rows of a left kind L with each right kind R...: keys "&&" and "||" followed by
// the right kind's byte, or, for a list on the left, the list forms ⟨any⟩&&⟨kind⟩.
template <class L, class... R>
Rows LogicalRows() {
  Rows rows;
  auto add = [&rows](uint8_t right, ChunkHandlerFuncV2 a, ChunkHandlerFuncV2 o) {
    for (auto [op, h] : {std::pair{"&&", a}, std::pair{"||", o}}) {
      if (L::kKind == types::kArrayLike) {
        rows.push_back(Keyed(ListLogicalKey(op, right), h, op));
      } else {
        rows.push_back(Op(op, types::Type::Of(right), h));
      }
    }
  };
  (add(R::kKind, logicalHandler<L, R, true>(), logicalHandler<L, R, false>()), ...);
  return rows;
}

}  // namespace kyt::llx
