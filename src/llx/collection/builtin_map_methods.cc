/*
 * Answers map methods: lookup by key, size and null tests, keys and values, sampling, and
 * filtering by a function block. The plain methods work on the bound record. Filtering takes the
 * map from the chunk's first argument and the function from its second, runs the block once per
 * entry and delivers the kept entries through Finish. The helpers tell apart three states: a null
 * value, a map value whose map object is absent, and a value that holds no map.
 */
#include "llx/collection/builtin_map_methods.h"

#include <string>
#include <utility>
#include <vector>

#include "llx/chunk_args.h"
#include "llx/code.h"
#include "llx/executor.h"
#include "llx/sample.h"
#include "types/primitive.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::StringMap;
using types::StringMapPtr;
using types::Type;

// A wait or an error handed on as it is; a resolved nothing handed on too.
bool isNull(const RawDataPtr& v) { return v->Value.IsNone(); }

// The map object; null for an absent map and for any other host value.
const StringMap* mapObject(const RawDataPtr& v) {
  const StringMapPtr* m = v->Value.If<StringMapPtr>();
  return m != nullptr ? m->get() : nullptr;
}

// True for an absent map as well, because it looks at the kind of the host value and not at the
// pointer inside.
bool holdsMap(const RawDataPtr& v) { return v->Value.Is<StringMapPtr>(); }

// The entries of a value that holds a map, an absent one being empty.
const StringMap& entriesOf(const RawDataPtr& v) {
  // Static, so that a reference to it can be returned. A value of another kind would come out as
  // empty too, which is why callers test holdsMap first.
  static const StringMap kNone;
  const StringMap* m = mapObject(v);
  return m != nullptr ? *m : kNone;
}

kyt::Error typecastError(const RawDataPtr& v) {
  return kyt::Error::New("failed to typecast " + v->Type.Label() + " into map");
}

// The value type of a map type; unset for a bare map code.
Type valueTypeOf(const Type& t) { return t.IsMap() ? t.Child() : Type(); }

// Works on the resolved first argument; bound only lends its type to the filtered answer. A null
// map answers null and an empty one answers itself, so no block runs for either.
Outcome mapWhere(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref,
                 bool invert) {
  KYT_VALUE_OR_HAND_ON(RawDataPtr map, e.resolveArg(chunk, 0, ref));
  if (isNull(map)) return Outcome::Of(types::NewData(map->Type, HostValue()));
  if (!holdsMap(map)) return Outcome::Fail(typecastError(map));
  if (entriesOf(map).empty()) return Outcome::Of(map);
  // The dereference rests on the tests above: the value holds a map pointer, and a map with
  // entries cannot be absent.
  return filterMapEntries(e, *map->Value.If<StringMapPtr>(), chunk, ref, invert, types::String,
                          valueTypeOf(map->Type), bound->Type);
}

}  // namespace

// The map pointer must not be null, as it is used unchecked. Chunk argument 1 is the filter
// function, and those from 2 on must be resolved before it runs. keyType and valueType label the
// two block parameters, answer the resulting map.
Outcome filterMapEntries(BlockExecutor& e, const StringMapPtr& map, const Chunk& chunk,
                         uint64_t ref, bool invert, const Type& keyType, const Type& valueType,
                         const Type& answer) {
  const Primitive* fn = ChunkArg(chunk, 1);
  if (fn == nullptr || !Type(fn->Type).IsFunction()) {
    return Outcome::Fail("cannot call 'where' on a map without a filter function");
  }
  uint64_t blockRef = types::RefV2(*fn).first;
  KYT_HAND_ON_STOP(e.ensureArgsResolved(ChunkArgsFrom(chunk, 2), ref));
  // A block without entry points judges nothing, so it selects nothing either way.
  if (const Block* b = FindBlock(e.code(), blockRef); b && b->Entrypoints.empty()) {
    return Outcome::Of(types::NewData(answer, HostValue(StringMap{})));
  }

  // The runs start in order, so one walk of the map serves them all.
  auto args = [map, it = map->begin(), keyType, valueType](
                  size_t, std::vector<RawDataPtr>& params) mutable {
    // The key goes in before the value, which fixes the order of the block's parameters. The
    // closure holds its own pointer to the map, so the iterator stays valid.
    params.push_back(types::NewData(keyType, HostValue(it->first)));
    params.push_back(types::NewData(valueType, it->second));
    ++it;
  };
  // The completion callback holds this pointer, so the executor is still there when the callback
  // calls Finish.
  std::shared_ptr<BlockExecutor> self = e.self();
  auto complete = [self, ref, invert, map, answer](const BlockCallResults& results,
                                                   const std::vector<kyt::Error>&) {
    StringMap kept;
    size_t i = 0;
    // Result i belongs to the i-th entry, so this walk must follow the same order as the one that
    // filled the parameters, and the map must not change in between.
    for (auto it = map->begin(); it != map->end() && i < results.size(); ++it, ++i) {
      // Without invert the truthy entries stay; with it a falsy result gives false != true and
      // stays instead.
      if (results.isTruthy(i) != invert) kept.insert(kept.end(), *it);
    }
    self->Finish(ref, types::NewData(answer, HostValue(std::move(kept))), false);
  };
  if (auto err = e.runFunctionBlocks(map->size(), std::move(args), blockRef, BlockKeep::kTruth,
                                     std::move(complete))) {
    return Outcome::Fail(*err);
  }
  // No value is given here; the completion callback supplies it for ref.
  return Outcome::Nothing();
}

// The argument count is checked before null, so a wrong count fails even on a null map. After that
// a null map answers a null of the value type, whatever the key is.
Outcome mapGetIndex(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  size_t n = ChunkArgs(chunk).size();
  if (n != 1) {
    return Outcome::Fail("Called [] with " + std::to_string(n) + " arguments, only 1 supported.");
  }
  Type valueType = valueTypeOf(bound->Type);
  if (isNull(bound)) return Outcome::Of(types::NewData(valueType, HostValue()));
  const Primitive* arg = ChunkArg(chunk, 0);
  if (arg == nullptr) return Outcome::Fail("Called [] with wrong type " + Type().Label());
  Type argType(arg->Type);
  std::string key;
  // A reference is resolved first, while a string literal is used as it stands. The resolved key
  // needs both tests, since its type can say string while its value is null.
  if (argType.Is(types::kRef)) {
    KYT_VALUE_OR_HAND_ON(RawDataPtr k, e.resolveArg(chunk, 0, ref));
    const std::string* text = k->Value.If<std::string>();
    if (!k->Type.Is(types::kString) || text == nullptr) {
      return Outcome::Fail("Called [] with wrong type " + k->Type.Label());
    }
    key = *text;
  } else if (argType.Is(types::kString)) {
    key = arg->Value;
  } else {
    return Outcome::Fail("Called [] with wrong type " + argType.Label());
  }
  if (!holdsMap(bound)) return Outcome::Fail(typecastError(bound));
  const StringMap& entries = entriesOf(bound);
  auto it = entries.find(key);
  // A missing key is no error: it answers a null of the value type, just like an entry that holds
  // null.
  return Outcome::Of(types::NewData(valueType, it == entries.end() ? HostValue() : it->second));
}

// A null value has a null length, while an absent map counts as empty and has length 0.
Outcome mapLengthV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (isNull(bound)) return Outcome::Of(types::NewData(types::Int, HostValue()));
  if (!holdsMap(bound)) return Outcome::Fail(typecastError(bound));
  return Outcome::Of(types::IntData(entriesOf(bound).size()));
}

Outcome mapWhereV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return mapWhere(e, bound, chunk, ref, false);
}

Outcome mapWhereNotV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  return mapWhere(e, bound, chunk, ref, true);
}

Outcome mapSample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (isNull(bound)) return Outcome::Of(types::SharedNull());
  if (!holdsMap(bound)) return Outcome::Fail("can't run sample on data, it's not a map");
  SampleCount count = ReadSampleCount(e, chunk, 0, ref);
  // Without a number, stop holds the answer to give.
  if (!count.n) return count.stop;
  return Outcome::Of(
      types::MapData(llx::mapSample(entriesOf(bound), *count.n), valueTypeOf(bound->Type)));
}

// The verdict over the number of entries a filter left.
template <Quantity Q>
Outcome mapQuantifier(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // Null is an error of type Bool and not a false verdict, whereas an absent map is judged as
  // having 0 entries.
  if (isNull(bound)) {
    return Outcome::Of(types::ErrorData(
        types::Bool, kyt::Error::New("failed to validate all entries (map is null)")));
  }
  if (!holdsMap(bound)) return Outcome::Fail(typecastError(bound));
  return Outcome::Of(Holds(Q, entriesOf(bound).size()) ? types::SharedTrue()
                                                       : types::SharedFalse());
}
// The template's body stands in this source file, so a further Quantity used elsewhere needs its
// own instantiation here to link.
template Outcome mapQuantifier<Quantity::kNone>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                uint64_t);
template Outcome mapQuantifier<Quantity::kSome>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                                uint64_t);
template Outcome mapQuantifier<Quantity::kOne>(BlockExecutor&, const RawDataPtr&, const Chunk&,
                                               uint64_t);

Outcome mapBlockCallV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  // The bound value goes on untested, null included, along with an empty argument list.
  return e.runBlock(bound, ChunkArg(chunk, 0), Args(), ref);
}

Outcome mapKeysV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  if (isNull(bound)) {
    return Outcome::Of(types::ErrorData(types::Array(types::Dict),
                                        kyt::Error::New("failed to get keys of `null`")));
  }
  if (!holdsMap(bound)) return Outcome::Fail(typecastError(bound));
  types::List keys;
  keys.reserve(entriesOf(bound).size());
  // Follows the map's iteration order, as mapValuesV2 does, so for the same map the i-th key
  // belongs to the i-th value.
  for (const auto& [key, value] : entriesOf(bound)) keys.emplace_back(key);
  return Outcome::Of(types::ArrayData(std::move(keys), types::String));
}

Outcome mapValuesV2(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // Built before the null test because the error record carries this type too.
  Type list = types::Array(valueTypeOf(bound->Type));
  if (isNull(bound)) {
    return Outcome::Of(types::ErrorData(list, kyt::Error::New("failed to get values of `null`")));
  }
  if (!holdsMap(bound)) return Outcome::Fail(typecastError(bound));
  types::List values;
  values.reserve(entriesOf(bound).size());
  for (const auto& [key, value] : entriesOf(bound)) values.push_back(value);
  return Outcome::Of(types::NewData(list, HostValue(std::move(values))));
}

// Asks for the map object, so null, an absent map and a value that is no map all count as nil.
// mapNotNil is the exact opposite.
Outcome mapCmpNil(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Outcome::Of(mapObject(bound) != nullptr ? types::SharedFalse() : types::SharedTrue());
}

Outcome mapNotNil(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Outcome::Of(mapObject(bound) != nullptr ? types::SharedTrue() : types::SharedFalse());
}

// Without a map object the answer is true, and mapNotEmpty answers false in the same case, so the
// two stay opposites.
Outcome mapCmpEmpty(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const StringMap* m = mapObject(bound);
  return Outcome::Of(m != nullptr ? types::BoolData(m->empty()) : types::SharedTrue());
}

Outcome mapNotEmpty(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  const StringMap* m = mapObject(bound);
  return Outcome::Of(m != nullptr ? types::BoolData(!m->empty()) : types::SharedFalse());
}

}  // namespace kyt::llx
