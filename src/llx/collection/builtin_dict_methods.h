// Dict methods without function blocks, chosen by what the dict holds at each call: element
// access, size, keys and values, sampling, flattening, the list comparisons and contains.
// A null dict answers a typed null unless a method says otherwise; "[]" reads its argument as a
// literal and never resolves it.
#pragma once

#include <cstdint>

#include "llx/handler.h"
#include "llx/scalar/builtin_string.h"
#include "types/value.h"

namespace kyt::llx {

Outcome dictGetIndex(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// The value under the smallest (largest) key, byte for byte, or the first (last) element.
Outcome dictGetFirstIndexV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref);
Outcome dictGetLastIndexV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                           uint64_t ref);
Outcome dictLengthV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictNotEmptyV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictKeysV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictValuesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictSample(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictFlat(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// Elements compare deeply by host form: an int never equals a float.
Outcome dictDifferenceV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
// The argument elements the bound list does not cover, repeats counted.
Outcome dictContainsAll(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
// The bound elements that equal some argument element, each once.
Outcome dictContainsNone(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);

// A text holding the searched text or matching the pattern, or a list with such an element at
// any depth; every other kind holds nothing.
Outcome dictContainsStringV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                             uint64_t ref);
Outcome dictContainsIntV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref);
Outcome dictContainsRegex(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref);

// The counterparts of the string methods: a dict holding a text is handed to the string
// handler of the same key; every other kind fails, naming the key.
Outcome dictCamelcaseV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
Outcome dictDowncaseV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictUpcaseV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictLinesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictSplitV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictTrimV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictFindV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// contains of a list's elements by one test, in a dict that holds a text.
template <ContainsTest Test>
Outcome dictContainsAny(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                        uint64_t ref);
inline constexpr ChunkHandlerFuncV2 dictContainsArrayStringV2 =
    dictContainsAny<opStringContainsString>;
inline constexpr ChunkHandlerFuncV2 dictContainsArrayDict = dictContainsAny<opStringContainsDict>;
inline constexpr ChunkHandlerFuncV2 dictContainsArrayIntV2 = dictContainsAny<opStringContainsInt>;
inline constexpr ChunkHandlerFuncV2 dictContainsArrayRegex = dictContainsAny<opStringContainsRegex>;
// A dict value's text in a text, or in a list's texts at any depth.
Outcome dictContainsDict(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
// A number against the bounds as a number, a text as the string method reads it.
Outcome dictInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// in (In) and notIn: a list as the list method, a text as the string method.
template <bool In>
Outcome dictMembership(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
inline constexpr ChunkHandlerFuncV2 dictIn = dictMembership<true>;
inline constexpr ChunkHandlerFuncV2 dictNotIn = dictMembership<false>;

}  // namespace kyt::llx
