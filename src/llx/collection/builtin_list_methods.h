// List methods that need no function block: element access, size tests, sampling, reshaping,
// duplicates, set-like comparisons with a second list, and membership of texts.
//
// Elements compare by the element type's own equality (EqualityKey in list_values.h); element
// types without one (lists, maps, dicts, resources, versions, IP addresses) fail the methods that
// compare. "in" and "notIn" also serve dicts that hold a list: they read the bound host value as
// a list whatever its type.
#pragma once

#include <cstdint>

#include "llx/handler.h"
#include "types/value.h"

namespace kyt::llx {

Outcome arrayGetIndexV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
Outcome arrayGetFirstIndexV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                             uint64_t ref);
Outcome arrayGetLastIndexV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref);
Outcome arrayLengthV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayNotEmptyV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
Outcome arraySample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayFlat(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayReverse(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayJoin(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayDuplicatesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref);
Outcome arrayUniqueV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome arrayDifferenceV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref);
Outcome arrayContainsAll(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
Outcome arrayContainsNone(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref);
// The shared true when every element is a text of the argument list, else the shared false.
Outcome anyArrayInStringArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                              uint64_t ref);
// The shared answers of "in" exchanged; anything else handed on.
Outcome anyArrayNotInStringArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                                 uint64_t ref);

}  // namespace kyt::llx
