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

}  // namespace listop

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
