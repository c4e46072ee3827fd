// Methods of maps (text keys, values of one type) and their comparisons with null and empty.
//
//   "[]" "[]?"        the entry under a text key, typed with the value type (absent: a typed null)
//   "length"          the number of entries
//   "where"           the entries whose block (key, value) is truthy; "$whereNot" the others
//   "sample"          up to n entries picked at random
//   "$all" "$none" "$any" "$one"   the verdict over what a filter left: its number of entries
//   "{}"              the block once, on the whole map
//   "keys" "values"   lists in the map's own order
//
// An absent map (a map reference without a map) has no entries, but counts as null for the
// comparisons with null and empty.
#pragma once

#include <cstdint>

#include "llx/handler.h"
#include "llx/list_values.h"
#include "types/value.h"

namespace kyt::llx {

Outcome mapGetIndex(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapLengthV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapWhereV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapWhereNotV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapSample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
template <Quantity Q>
Outcome mapQuantifier(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
inline constexpr ChunkHandlerFuncV2 mapAll = mapQuantifier<Quantity::kNone>;
inline constexpr ChunkHandlerFuncV2 mapNone = mapQuantifier<Quantity::kNone>;
inline constexpr ChunkHandlerFuncV2 mapAny = mapQuantifier<Quantity::kSome>;
inline constexpr ChunkHandlerFuncV2 mapOne = mapQuantifier<Quantity::kOne>;
Outcome mapBlockCallV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapKeysV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapValuesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// == and != null and empty: the bound value alone decides; no argument is read.
Outcome mapCmpNil(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapNotNil(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapCmpEmpty(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome mapNotEmpty(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// The filter of both "where" forms over a map with entries, which dict maps share: each entry's
// block gets its key and value as values of the two types; the answer, of the type `answer`,
// arrives later.
Outcome filterMapEntries(BlockExecutor& e, const types::StringMapPtr& map, const Chunk& chunk,
                         uint64_t ref, bool invert, const types::Type& keyType,
                         const types::Type& valueType, const types::Type& answer);

}  // namespace kyt::llx
