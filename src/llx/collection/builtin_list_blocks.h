// List methods driven by function blocks, and the quantifiers over what a filter left.
//
//   "{}"               the block per element; a list of the block values (stored static)
//   "${}"              the block once, on the whole list
//   "where"            the elements whose block is truthy, or that equal a literal
//   "$whereNot"        the others
//   "map"              each element's first entry point value
//   "fieldDuplicates"  the elements whose first entry point value occurs more than once
//   "$all" "$none" "$any" "$one"   the verdict over the bound list's length
//
// "where", "$whereNot", "map" and "fieldDuplicates" take the list from argument 0 and the block
// from argument 1; arguments after the block must be computed before any block runs. A filter
// whose block has no entry points selects nothing, and map then collects nothing. The
// block-driven ones answer nothing at once: one block call per element starts, and the value is
// stored and announced when every call has reported.
#pragma once

#include <cstdint>
#include <vector>

#include "llx/handler.h"
#include "llx/list_values.h"
#include "types/value.h"

namespace kyt::llx {

Outcome arrayBlockListV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
Outcome arrayBlockV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayWhereV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayWhereNotV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
Outcome arrayMapV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayFieldDuplicatesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                               uint64_t ref);

// A null list answers a bool carrying "failed to validate all entries (list is null)".
template <Quantity Q>
Outcome arrayQuantifier(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
inline constexpr ChunkHandlerFuncV2 arrayAllV2 = arrayQuantifier<Quantity::kNone>;
inline constexpr ChunkHandlerFuncV2 arrayNoneV2 = arrayQuantifier<Quantity::kNone>;
inline constexpr ChunkHandlerFuncV2 arrayAnyV2 = arrayQuantifier<Quantity::kSome>;
inline constexpr ChunkHandlerFuncV2 arrayOneV2 = arrayQuantifier<Quantity::kOne>;

// The order fieldDuplicates answers in, for values of one type with an equality: each later
// member of a group of equal values at its own place, and the group's first member right after
// its second. Values that equal nothing (NaN, an absent time) are in no group.
std::vector<size_t> DuplicateIndexes(const std::vector<const types::HostValue*>& values,
                                     const types::Type& t);

}  // namespace kyt::llx
