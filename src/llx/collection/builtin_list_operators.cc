/*
 * Carries out list equality, the null and empty tests, concatenation and removal, and builds the
 * callbacks that choose an operator's key. Concatenation and removal both start in operands, which
 * resolves the argument and settles the null cases, and then work on two plain lists. Equality and
 * removal compare elements with PlainEqual, so they need no hash key for the element type. The
 * callbacks only look keys up in the handler table and do not run an operator.
 */
#include "llx/collection/builtin_list_operators.h"

#include "llx/table/rows.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;
using types::Type;

// Null, or a list value whose list is absent.
bool nullOrAbsent(const RawData& v) {
  if (wrap::isNull(v)) return true;
  // A null l means a value of another form, which is not absent and is left to the later ListOf
  // checks; a null *l means a list value with no list in it.
  const types::ListPtr* l = v.Value.If<types::ListPtr>();
  return l != nullptr && !*l;
}

// The two lists of + and -, once the argument is resolved; otherwise what to answer.
struct Operands {
  const List* left = nullptr;
  const List* right = nullptr;
  RawDataPtr argument;
  Outcome answer;
  bool ok() const { return left != nullptr; }
};

// The order matters when both sides are null: the null argument is found first and answers a null
// of its own type, so the failure for a null bound list is not reached.
Operands operands(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  Operands o;
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) {
    o.answer = r.handOn;
    return o;
  }
  if (wrap::isNull(*r.value)) {
    o.answer = Outcome::Of(types::NewData(r.value->Type, HostValue()));
    return o;
  }
  if (nullOrAbsent(*bound)) {
    o.answer = Outcome::Fail("cannot add arrays to null");
    return o;
  }
  o.right = ListOf(*r.value);
  if (o.right == nullptr) {
    o.answer = Outcome::Fail(wrap::wrongForm("right", "array"));
    return o;
  }
  o.left = ListOf(*bound);
  if (o.left == nullptr) o.answer = Outcome::Fail(wrap::wrongForm("left", "array"));
  // o.right points into this record, so the result has to own it.
  o.argument = std::move(r.value);
  return o;
}

}  // namespace

namespace listop {

// Two nulls are equal, but a missing r equals nothing, not even a null l.
bool listsEqual(const RawData& l, const RawData* r) {
  if (wrap::isNull(l)) return r != nullptr && wrap::isNull(*r);
  if (r == nullptr || wrap::isNull(*r)) return false;
  const List* a = ListOf(l);
  const List* b = ListOf(*r);
  if (a == nullptr || b == nullptr || a->size() != b->size()) return false;
  // Comes before the type test, so two empty lists are equal whatever their element types.
  if (a->empty()) return true;
  if (ElementTypeOf(l.Type) != ElementTypeOf(r->Type)) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    if (!PlainEqual((*a)[i], (*b)[i])) return false;
  }
  return true;
}

}  // namespace listop

Outcome arrayCmpNilV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Outcome::Of(nullOrAbsent(*bound) ? types::SharedTrue() : types::SharedFalse());
}

Outcome arrayNotNilV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Outcome::Of(nullOrAbsent(*bound) ? types::SharedFalse() : types::SharedTrue());
}

// A value that is neither null nor a list answers false here and in arrayNotEmpty too, so the two
// are not strict opposites.
Outcome arrayCmpEmpty(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (nullOrAbsent(*bound)) return Outcome::Of(types::SharedTrue());
  const List* l = ListOf(*bound);
  return Outcome::Of(types::BoolData(l != nullptr && l->empty()));
}

Outcome arrayNotEmpty(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (nullOrAbsent(*bound)) return Outcome::Of(types::SharedFalse());
  const List* l = ListOf(*bound);
  return Outcome::Of(types::BoolData(l != nullptr && !l->empty()));
}

Outcome tarrayConcatTarrayV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                             uint64_t ref) {
  Operands o = operands(e, bound, chunk, ref);
  if (!o.ok()) return o.answer;
  if (o.right->empty()) return Outcome::Of(bound);
  List out;
  out.reserve(o.left->size() + o.right->size());
  out.insert(out.end(), o.left->begin(), o.left->end());
  out.insert(out.end(), o.right->begin(), o.right->end());
  return Outcome::Of(types::NewData(bound->Type, HostValue(std::move(out))));
}

Outcome tarrayDeleteTarrayV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                             uint64_t ref) {
  Operands o = operands(e, bound, chunk, ref);
  if (!o.ok()) return o.answer;
  if (o.right->empty()) return Outcome::Of(bound);
  // Compares pair by pair, so the cost can grow with the product of both sizes. One argument
  // element removes all its equals: [1, 2, 1] - [1] is [2].
  List kept;
  for (const HostValue& x : *o.left) {
    bool found = false;
    for (const HostValue& y : *o.right) {
      if (PlainEqual(x, y)) {
        found = true;
        break;
      }
    }
    if (!found) kept.push_back(x);
  }
  return Outcome::Of(types::NewData(bound->Type, HostValue(std::move(kept))));
}

// The callback copies op but keeps just the address of arrayEntries, so the table must outlive it.
// Lookups happen when the callback runs and see the table as it is then.
CompilerFunc compileArrayOpArray(const std::string& op, const HandlerEntries& arrayEntries) {
  return [op, entries = &arrayEntries](const Type& l, const Type& r) -> kyt::Result<std::string> {
    if (l.IsArray() && !r.NotSet()) {
      // The most specific key is tried first; the bare operator and the null key are returned
      // without a lookup in the table.
      std::string typed = l.Child().Code() + op + r.Code();
      if (entries->contains(typed)) return typed;
      if (r.IsArray()) return op;
      if (r.Is(types::kNull)) return OpKey(op, r);
    }
    return kyt::Fail("don't know how to compile " + l.Label() + " " + op + " " + r.Label());
  };
}

CompilerFunc compileLogicalArrayOp(const std::string& op, const HandlerEntries& arrayEntries) {
  return [op, entries = &arrayEntries](const Type& l, const Type& r) -> kyt::Result<std::string> {
    if (!r.NotSet()) {
      // The key depends on the operator and the kind of the right side; l serves the error text
      // alone.
      std::string key = ListLogicalKey(op, r.KindByte());
      if (entries->contains(key)) return key;
    }
    return kyt::Fail("cannot find operation for " + l.Label() + " " + op + " " + r.Label());
  };
}

}  // namespace kyt::llx
