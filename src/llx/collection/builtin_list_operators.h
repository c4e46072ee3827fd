// Operators between a list and another value: == and != of two lists, of a list and a scalar in
// either order, against null and empty; + (concatenation) and - (removal) of two lists; and the
// compile callbacks that name the array entry serving a list operator.
//
// The comparisons take the two records as they are (rawboolOpV2): each decides what null means.
// A list that holds an absent list compares as an empty one; a null one equals only null.
//   two lists, generic    same length, same element types, elements equal by PlainEqual
//   two lists, typed      same length, elements equal by the element kind's comparison
//   list and scalar       the list holds exactly one element, and it equals the scalar
// Elements of another form than their kind, and null elements, make a pair unequal.
#pragma once

#include <cstdint>
#include <string>

#include "llx/handler.h"
#include "llx/list_values.h"
#include "llx/scalar/builtin_equality.h"
#include "llx/wrappers.h"
#include "types/value.h"

namespace kyt::llx {

namespace listop {

// Generic list equality.
bool listsEqual(const RawData& l, const RawData* r);

// Typed list equality; Cmp compares two elements of the kind.
template <auto Cmp>
bool typedListsEqual(const RawData& l, const RawData* r) {
  using E = wrap::ParamOf<Cmp, 0>;
  if (wrap::isNull(l)) return r != nullptr && wrap::isNull(*r);
  if (r == nullptr || wrap::isNull(*r)) return false;
  const types::List* a = ListOf(l);
  const types::List* b = ListOf(*r);
  if (a == nullptr || b == nullptr || a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    const E* x = (*a)[i].If<E>();
    const E* y = (*b)[i].If<E>();
    if (x == nullptr || y == nullptr || !Cmp(*x, *y)) return false;
  }
  return true;
}

// The one-element rule; Cmp(element, scalar) is the row's comparison, whichever side the list
// stands on. A comparison that can fail (a pattern) answers its error.
template <auto Cmp>
wrap::ResultOf<Cmp> oneElement(const RawData& list, const RawData* scalar) {
  using E = wrap::ParamOf<Cmp, 0>;
  using S = wrap::ParamOf<Cmp, 1>;
  const types::List* l = ListOf(list);
  if (l == nullptr || l->size() != 1 || scalar == nullptr) return false;
  const E* e = (*l)[0].If<E>();
  const S* s = scalar->Value.If<S>();
  if (e == nullptr || s == nullptr) return false;
  return Cmp(*e, *s);
}

template <auto Cmp>
wrap::ResultOf<Cmp> scalarOneElement(const RawData& scalar, const RawData* list) {
  if (list == nullptr) return false;
  return oneElement<Cmp>(*list, &scalar);
}

template <auto Cmp>
inline constexpr ChunkHandlerFuncV2 listEq = rawboolOpV2<oneElement<Cmp>>;
template <auto Cmp>
inline constexpr ChunkHandlerFuncV2 listNe = rawboolNotOpV2<oneElement<Cmp>>;
template <auto Cmp>
inline constexpr ChunkHandlerFuncV2 typedEq = rawboolOpV2<typedListsEqual<Cmp>>;
template <auto Cmp>
inline constexpr ChunkHandlerFuncV2 typedNe = rawboolNotOpV2<typedListsEqual<Cmp>>;

}  // namespace listop

// Two lists through the bare entries.
inline constexpr ChunkHandlerFuncV2 tarrayCmpTarrayV2 = rawboolOpV2<listop::listsEqual>;
inline constexpr ChunkHandlerFuncV2 tarrayNotTarrayV2 = rawboolNotOpV2<listop::listsEqual>;

// Two typed lists; lists of patterns compare as lists of texts.
inline constexpr auto boolarrayCmpBoolarrayV2 = listop::typedEq<opBoolCmpBool>;
inline constexpr auto boolarrayNotBoolarrayV2 = listop::typedNe<opBoolCmpBool>;
inline constexpr auto intarrayCmpIntarrayV2 = listop::typedEq<opIntCmpInt>;
inline constexpr auto intarrayNotIntarrayV2 = listop::typedNe<opIntCmpInt>;
inline constexpr auto floatarrayCmpFloatarrayV2 = listop::typedEq<opFloatCmpFloat>;
inline constexpr auto floatarrayNotFloatarrayV2 = listop::typedNe<opFloatCmpFloat>;
inline constexpr auto stringarrayCmpStringarrayV2 = listop::typedEq<opStringCmpString>;
inline constexpr auto stringarrayNotStringarrayV2 = listop::typedNe<opStringCmpString>;

// A list on the left of a scalar. Pattern elements against a pattern compare texts.
inline constexpr auto boolarrayCmpBoolV2 = listop::listEq<opBoolCmpBool>;
inline constexpr auto boolarrayNotBoolV2 = listop::listNe<opBoolCmpBool>;
inline constexpr auto intarrayCmpIntV2 = listop::listEq<opIntCmpInt>;
inline constexpr auto intarrayNotIntV2 = listop::listNe<opIntCmpInt>;
inline constexpr auto floatarrayCmpFloatV2 = listop::listEq<opFloatCmpFloat>;
inline constexpr auto floatarrayNotFloatV2 = listop::listNe<opFloatCmpFloat>;
inline constexpr auto stringarrayCmpStringV2 = listop::listEq<opStringCmpString>;
inline constexpr auto stringarrayNotStringV2 = listop::listNe<opStringCmpString>;
inline constexpr auto intarrayCmpFloatV2 = listop::listEq<opIntCmpFloat>;
inline constexpr auto intarrayNotFloatV2 = listop::listNe<opIntCmpFloat>;
inline constexpr auto floatarrayCmpIntV2 = listop::listEq<opFloatCmpInt>;
inline constexpr auto floatarrayNotIntV2 = listop::listNe<opFloatCmpInt>;
inline constexpr auto stringarrayCmpBoolV2 = listop::listEq<opStringCmpBool>;
inline constexpr auto stringarrayNotBoolV2 = listop::listNe<opStringCmpBool>;
inline constexpr auto boolarrayCmpStringV2 = listop::listEq<opBoolCmpString>;
inline constexpr auto boolarrayNotStringV2 = listop::listNe<opBoolCmpString>;
inline constexpr auto stringarrayCmpIntV2 = listop::listEq<opStringCmpInt>;
inline constexpr auto stringarrayNotIntV2 = listop::listNe<opStringCmpInt>;
inline constexpr auto intarrayCmpStringV2 = listop::listEq<opIntCmpString>;
inline constexpr auto intarrayNotStringV2 = listop::listNe<opIntCmpString>;
inline constexpr auto stringarrayCmpFloatV2 = listop::listEq<opStringCmpFloat>;
inline constexpr auto stringarrayNotFloatV2 = listop::listNe<opStringCmpFloat>;
inline constexpr auto floatarrayCmpStringV2 = listop::listEq<opFloatCmpString>;
inline constexpr auto floatarrayNotStringV2 = listop::listNe<opFloatCmpString>;
inline constexpr auto stringarrayCmpRegexV2 = listop::listEq<opStringCmpRegex>;
inline constexpr auto stringarrayNotRegexV2 = listop::listNe<opStringCmpRegex>;
inline constexpr auto intarrayCmpRegexV2 = listop::listEq<opIntCmpRegex>;
inline constexpr auto intarrayNotRegexV2 = listop::listNe<opIntCmpRegex>;
inline constexpr auto floatarrayCmpRegexV2 = listop::listEq<opFloatCmpRegex>;
inline constexpr auto floatarrayNotRegexV2 = listop::listNe<opFloatCmpRegex>;

// Against null and empty; no argument is read. Null and an absent list answer the shared values.
Outcome arrayCmpNilV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayNotNilV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayCmpEmpty(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayNotEmpty(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// The bound list followed by the argument's elements, typed as the bound list. An empty argument
// answers the bound record itself; a null one a null of its own type.
Outcome tarrayConcatTarrayV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                             uint64_t ref);
// The bound elements that equal no argument element, in order.
Outcome tarrayDeleteTarrayV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                             uint64_t ref);

// The callbacks of the bare list operators, reading the array entries they are made for: for
// "==" "!=" "+" "-" the element-typed key when the entries hold it, else the bare operator for a
// list argument, op⟨null⟩ for null; for "&&" "||" the key ⟨any⟩op⟨kind of the argument⟩ when
// the entries hold it.
CompilerFunc compileArrayOpArray(const std::string& op, const HandlerEntries& arrayEntries);
CompilerFunc compileLogicalArrayOp(const std::string& op, const HandlerEntries& arrayEntries);

}  // namespace kyt::llx
