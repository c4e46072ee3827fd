// Dict methods that run a function block over what the dict holds, chosen by its run-time kind:
//
//   "{}"          a list: one block per element; anything else: the block once on the dict
//   "where"       a list: the elements whose block (position, element) is truthy; a map: the
//                 entries whose block (key, value) is; a text: the block once on it as a string
//                 slice, answering what the block reported last; "$whereNot" the others
//   "recurse"     the members at every depth, level by level, whose block is truthy
//   "map"         each element's first report, nulls left out
//   "$all" "$none" "$any" "$one"   the verdict over the number of elements or entries
//
// "where", "$whereNot", "recurse" and "map" take the dict from argument 0 and the block from
// argument 1; arguments after the block must be computed before any block runs.
#pragma once

#include <cstdint>

#include "llx/handler.h"
#include "llx/list_values.h"
#include "types/value.h"

namespace kyt::llx {

Outcome dictBlockCallV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
Outcome dictWhere(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictWhereNot(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictRecurse(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictMapV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// A null dict answers a bool holding nothing, without error.
template <Quantity Q>
Outcome dictQuantifier(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
inline constexpr ChunkHandlerFuncV2 dictAllV2 = dictQuantifier<Quantity::kNone>;
inline constexpr ChunkHandlerFuncV2 dictNoneV2 = dictQuantifier<Quantity::kNone>;
inline constexpr ChunkHandlerFuncV2 dictAnyV2 = dictQuantifier<Quantity::kSome>;
inline constexpr ChunkHandlerFuncV2 dictOneV2 = dictQuantifier<Quantity::kOne>;

}  // namespace kyt::llx
