/*
 * Runs function blocks over the elements of a list and turns the kept results into a filtered,
 * mapped or deduplicated list, or judges a list by its length. The element-wise methods first
 * settle null, empty and non-list input, then hand a completion callback to startBlockCalls and
 * answer nothing. The value comes later, when that callback calls Finish with the same ref.
 * Callbacks therefore capture the executor, and the list where they still need it, instead of
 * relying on the caller's references. Literal filters, the whole-list block and the quantifiers
 * start no element calls and answer directly.
 */
#include "llx/collection/builtin_list_blocks.h"

#include <optional>
#include <unordered_map>

#include "llx/block_calls.h"
#include "llx/chunk_args.h"
#include "llx/code.h"
#include "llx/executor.h"
#include "llx/list_values.h"
#include "llx/wrappers.h"
#include "types/convert.h"
#include "types/primitive.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::List;
using types::NewData;
using types::Type;

bool isFunction(const Primitive* p) { return p != nullptr && Type(p->Type).IsFunction(); }

// The extra block arguments, all computed; otherwise what to hand on. A nothing is handed on
// too: the step runs again once the argument it already waits for arrives.
std::optional<Outcome> awaitArgs(BlockExecutor& e, Args args, uint64_t ref) {
  for (const auto& a : args) {
    // An empty slot in args is resolved as a default Primitive, so the pointer is never
    // dereferenced when null. The loop leaves at the first argument that is not ready; later ones
    // are looked at when the step runs again.
    Outcome r = e.resolveValue(a ? *a : Primitive::default_instance(), ref);
    if (r.Stops() || !r.value) return r.HandOn();
  }
  return std::nullopt;
}

// One block call per element of the list held by `listValue`; `complete` gets what `keep` keeps
// of the runs.
Outcome startBlockCalls(BlockExecutor& e, const RawDataPtr& listValue, uint64_t blockRef,
                        Args extra, uint64_t ref, BlockKeep keep, KeptCallsComplete complete) {
  // The block is checked before any argument is resolved, so an unknown ref fails at once instead
  // of waiting on arguments first.
  if (FindBlock(e.code(), blockRef) == nullptr) return Outcome::Fail("block function is nil");
  if (auto handOn = awaitArgs(e, extra, ref)) return *handOn;
  // ListOf is dereferenced unchecked: callers must pass a value that holds a list. They also
  // answer empty lists themselves, so n is at least 1 here.
  size_t n = ListOf(*listValue)->size();
  if (auto err = e.runFunctionBlocks(n, ElementArgs(listValue, ElementTypeOf(listValue->Type)),
                                     blockRef, keep, std::move(complete))) {
    return Outcome::Fail(*err);
  }
  // Nothing here means that the answer is still to come: the completion callback must call Finish
  // for this ref.
  return Outcome::Nothing();
}

// Argument 0 of where, $whereNot, map and fieldDuplicates: the list to work on.
struct ListArgument {
  RawDataPtr value;  // holds a list of at least one element when set
  Outcome answer;    // otherwise: what to answer
};

// A null list answers a null of `nullType` (the list's own type when unset); an empty one the
// list value itself, or an empty list of `emptyType` when one is given.
ListArgument listArgument(BlockExecutor& e, const Chunk& chunk, uint64_t ref,
                          const Type* nullType = nullptr, const Type* emptyType = nullptr) {
  // Null is tested before ListOf, so a null value gets a typed null and not the not-a-list
  // failure. Callers test only `value`; when it is unset they return `answer` as it is, whether
  // that is a result, a failure or a wait.
  wrap::Right r = wrap::resolveArgument(e, chunk, 0, ref);
  if (!r.ok()) return {nullptr, r.handOn};
  if (wrap::isNull(*r.value)) {
    return {nullptr, Outcome::Of(NewData(nullType ? *nullType : r.value->Type, HostValue()))};
  }
  const List* list = ListOf(*r.value);
  if (list == nullptr) return {nullptr, Outcome::Fail(ErrNotAList(r.value->Type))};
  if (list->empty()) {
    return {nullptr, Outcome::Of(emptyType ? NewData(*emptyType, HostValue(List{})) : r.value)};
  }
  return {std::move(r.value), {}};
}

// Argument i, which the chunk must have; the executor's error when it has not.
const Primitive* requiredArg(BlockExecutor& e, const Chunk& chunk, size_t i, uint64_t ref,
                             Outcome& missing) {
  const Primitive* p = ChunkArg(chunk, i);
  // resolveArg is called here only for the outcome it gives for an absent argument. The caller
  // must return `missing` when it gets null.
  if (p == nullptr) missing = e.resolveArg(chunk, i, ref);
  return p;
}

// Shared body of both filters. An element is kept when its test differs from `invert`: for [1, 2,
// 3] and the literal 2, where keeps [2] and $whereNot keeps [1, 3]. Argument 1 is looked at only
// after the list is known to have elements, so a null or empty list answers even without it.
Outcome where(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
              bool invert) {
  ListArgument a = listArgument(e, chunk, ref);
  if (!a.value) return a.answer;
  Outcome missing;
  const Primitive* arg = requiredArg(e, chunk, 1, ref, missing);
  if (arg == nullptr) return missing;

  if (!isFunction(arg)) {
    RawDataPtr literal = types::RawDataOf(arg);
    if (literal->Error) return Outcome::Fail(*literal->Error);
    List selected;
    for (const HostValue& x : *ListOf(*a.value)) {
      if (PlainEqual(x, literal->Value) != invert) selected.push_back(x);
    }
    return Outcome::Of(NewData(a.value->Type, HostValue(std::move(selected))));
  }

  // A ref that finds no block passes the entry point test below and fails in startBlockCalls.
  uint64_t blockRef = types::RefV2(*arg).first;
  // A block without entry points judges nothing, so it selects nothing either way.
  if (const Block* blk = FindBlock(e.code(), blockRef); blk && blk->Entrypoints.empty()) {
    return Outcome::Of(NewData(bound->Type, HostValue(List{})));
  }
  std::shared_ptr<BlockExecutor> self = e.self();
  auto complete = [self, ref, invert, list = a.value, type = bound->Type](
                      const BlockCallResults& results, const std::vector<kyt::Error>&) {
    const List& elements = *ListOf(*list);
    List selected;
    // Both bounds matter: an element without a result is left out of either filter, since nothing
    // was judged about it.
    for (size_t i = 0; i < elements.size() && i < results.size(); ++i) {
      if (results.isTruthy(i) != invert) selected.push_back(elements[i]);
    }
    self->Finish(ref, NewData(type, HostValue(std::move(selected))), false);
  };
  return startBlockCalls(e, a.value, blockRef, ChunkArgsFrom(chunk, 2), ref, BlockKeep::kTruth,
                         std::move(complete));
}

}  // namespace

Outcome arrayBlockListV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref) {
  if (wrap::isNull(*bound)) {
    // The answer's type is the list's type code without its first byte. An empty code is passed on
    // as it is, because substr(1) on an empty string throws.
    const std::string& code = bound->Type.Code();
    return Outcome::Of(NewData(Type(code.empty() ? code : code.substr(1)), HostValue()));
  }
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  if (list->empty()) return Outcome::Of(NewData(types::Array(types::Block), HostValue(List{})));
  const Primitive* fn = ChunkArg(chunk, 0);
  if (!isFunction(fn)) return Outcome::Fail("called block with wrong function type");

  std::shared_ptr<BlockExecutor> self = e.self();
  auto complete = [self, ref](const BlockCallResults& results,
                              const std::vector<kyt::Error>& errors) {
    List blocks;
    blocks.reserve(results.size());
    for (const ArrayBlockCallResult& r : results.all()) blocks.emplace_back(r.toRawData());
    // Errors from single blocks travel with the finished list, so one failing block does not
    // discard the other blocks. This is the only Finish call here that passes true, for the static
    // storage of "{}".
    self->Finish(
        ref, NewData(types::Array(types::Block), HostValue(std::move(blocks)), BlockErrors(errors)),
        true);
  };
  return startBlockCalls(e, bound, types::RefV2(*fn).first, ChunkArgsFrom(chunk, 1), ref,
                         BlockKeep::kAll, std::move(complete));
}

Outcome arrayBlockV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  const Primitive* fn = ChunkArg(chunk, 0);
  if (!isFunction(fn)) return Outcome::Fail("called block with wrong function type");
  // The bound value goes to the block as it is, with no null or list check, so the block itself
  // sees a null or empty list.
  return e.runBlock(bound, fn, ChunkArgsFrom(chunk, 1), ref);
}

Outcome arrayWhereV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return where(e, bound, chunk, ref, false);
}

Outcome arrayWhereNotV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref) {
  return where(e, bound, chunk, ref, true);
}

Outcome arrayMapV2(BlockExecutor& e, const RawDataPtr&, const Chunk& chunk, uint64_t ref) {
  // A chunk that declares no result type still answers a list.
  Type declared(chunk.Function ? chunk.Function->Type : std::string());
  if (declared.NotSet()) declared = types::Array(types::Unset);
  // The declared type serves only the null and empty answers. A list with elements gets its
  // element type from the projected values instead.
  ListArgument a = listArgument(e, chunk, ref, &declared, &declared);
  if (!a.value) return a.answer;
  const Primitive* fn = ChunkArg(chunk, 1);
  // A missing block argument is folded into "not a ref", so one test covers both cases.
  auto [blockRef, isRef] = fn ? types::RefV2(*fn) : std::pair<uint64_t, bool>{0, false};
  if (!isRef) return Outcome::Fail("failed to retrieve function reference of 'map' call");

  std::shared_ptr<BlockExecutor> self = e.self();
  auto complete = [self, ref](const BlockCallResults& results,
                              const std::vector<kyt::Error>& errors) {
    Projection p = ProjectFirsts(results);
    self->Finish(ref,
                 NewData(types::Array(p.last), HostValue(std::move(p.values)), BlockErrors(errors)),
                 false);
  };
  return startBlockCalls(e, a.value, blockRef, ChunkArgsFrom(chunk, 2), ref, BlockKeep::kFirst,
                         std::move(complete));
}

Outcome arrayFieldDuplicatesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                               uint64_t ref) {
  ListArgument a = listArgument(e, chunk, ref);
  if (!a.value) return a.answer;
  Outcome missing;
  const Primitive* fn = requiredArg(e, chunk, 1, ref, missing);
  if (fn == nullptr) return missing;
  if (!isFunction(fn)) {
    return Outcome::Fail("Expected resource field, unable to get field value from " +
                         Type(fn->Type).Label());
  }
  uint64_t blockRef = types::RefV2(*fn).first;

  std::shared_ptr<BlockExecutor> self = e.self();
  // The first entry point's checksum is taken now and captured, as the callback needs it to look
  // up each element's field value. Looking up by checksum is also why this call keeps all results
  // and not just the first.
  auto complete = [self, ref, list = a.value, type = bound->Type,
                   first = FirstEntrypointChecksum(e.code(), blockRef)](
                      const BlockCallResults& kept, const std::vector<kyt::Error>&) {
    const std::vector<ArrayBlockCallResult>& results = kept.all();
    // Every field value must be present and of one type that has an equality.
    std::vector<const HostValue*> fields;
    // Both `fields` and `fieldType` point into `kept`, so they are good only while this callback
    // runs.
    fields.reserve(results.size());
    const Type* fieldType = nullptr;
    for (const ArrayBlockCallResult& r : results) {
      auto it = r.entrypoints.find(first);
      const RawDataPtr* v = it == r.entrypoints.end() ? nullptr : &it->second;
      // Leaving the loop early makes `fields` shorter than the list, which the size test below
      // turns into the error. With field types int, string, int the loop stops with 1 field for 3
      // elements. A null, a missing value and too few results end the same way.
      if (v == nullptr || !*v || wrap::isNull(**v)) break;
      if (fieldType == nullptr) fieldType = &(*v)->Type;
      if ((*v)->Type != *fieldType) break;
      fields.push_back(&(*v)->Value);
    }
    const List& elements = *ListOf(*list);
    if (first.empty() || fieldType == nullptr || fields.size() != elements.size() ||
        !HasTypedEquality(*fieldType)) {
      // The method has long returned Nothing, so the error has to be delivered as a value through
      // Finish; returning a failure is no longer possible.
      self->Finish(ref,
                   types::ErrorData(list->Type,
                                    kyt::Error::New("cannot extract duplicates from array, field "
                                                    "must be a basic type")),
                   false);
      // Without this return the ref would be finished a second time.
      return;
    }
    List out;
    for (size_t i : DuplicateIndexes(fields, *fieldType)) out.push_back(elements[i]);
    self->Finish(ref, NewData(type, HostValue(std::move(out))), false);
  };
  return startBlockCalls(e, a.value, blockRef, ChunkArgsFrom(chunk, 2), ref, BlockKeep::kAll,
                         std::move(complete));
}

// One pass with a hash map from each value to the index where it was first seen. For 7, 8, 7, 8, 7
// the answer is 2, 0, 3, 1, 4: index 2 brings in 0, index 3 brings in 1, and index 4 comes alone
// because 0 is already placed.
std::vector<size_t> DuplicateIndexes(const std::vector<const HostValue*>& values, const Type& t) {
  std::unordered_map<EqualityKey, size_t, EqualityKeyHash> firstOf;
  std::vector<bool> placed(values.size(), false);
  std::vector<size_t> out;
  for (size_t i = 0; i < values.size(); ++i) {
    std::optional<EqualityKey> k = TypedEqualityKey(t, *values[i]);
    if (!k) continue;
    // try_emplace leaves an existing entry untouched, so `it->second` stays the group's first
    // index however many members follow.
    auto [it, fresh] = firstOf.try_emplace(*k, i);
    if (fresh) continue;
    out.push_back(i);
    // `placed` is set only for first members, and keeps a group of three or more from listing its
    // first member again.
    if (!placed[it->second]) {
      placed[it->second] = true;
      out.push_back(it->second);
    }
  }
  return out;
}

// A verdict on the number of elements of the bound list.
template <Quantity Q>
Outcome arrayQuantifier(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // A null list answers a bool that carries an error, whereas a value that is no list fails the
  // call.
  if (wrap::isNull(*bound)) {
    return Outcome::Of(types::ErrorData(
        types::Bool, kyt::Error::New("failed to validate all entries (list is null)")));
  }
  const List* list = ListOf(*bound);
  if (list == nullptr) return Outcome::Fail(ErrNotAList(bound->Type));
  // "$all" and "$none" share the kNone verdict, so the list bound to "$all" must hold the elements
  // that failed the condition, not those that met it.
  return Outcome::Of(Holds(Q, list->size()) ? types::SharedTrue() : types::SharedFalse());
}
// The template body lives in this source file, so each Quantity used by the header's aliases needs
// an instantiation here; an alias for a new one would otherwise fail to link.
template Outcome arrayQuantifier<Quantity::kNone>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                  uint64_t);
template Outcome arrayQuantifier<Quantity::kSome>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                  uint64_t);
template Outcome arrayQuantifier<Quantity::kOne>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                 uint64_t);

}  // namespace kyt::llx
