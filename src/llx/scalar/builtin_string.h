// Methods of text values: contains, in, notIn, find, downcase, upcase, camelcase, length, lines,
// split, trim, and == of string slices. The dict methods call several of them with a dict-typed
// bound value that holds a text, so nothing here assumes the bound type is string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llx/handler.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::llx {

// The text of a dict value: itself, an int in decimal, a float in its shortest plain decimal
// form; nothing for every other host value.
std::optional<std::string> dictValueText(const types::HostValue& v);

// The tests of contains: the bound text against one value.
using ContainsTest = kyt::Result<bool> (*)(std::string_view text, const types::HostValue& v);
// A text occurring as a byte substring; anything else is false.
kyt::Result<bool> opStringContainsString(std::string_view text, const types::HostValue& v);
// An int's decimal text occurring; anything else is false.
kyt::Result<bool> opStringContainsInt(std::string_view text, const types::HostValue& v);
// A dict value's text occurring; a value without text is false.
kyt::Result<bool> opStringContainsDict(std::string_view text, const types::HostValue& v);
// A pattern matching anywhere; a pattern that does not compile is the error.
kyt::Result<bool> opStringContainsRegex(std::string_view text, const types::HostValue& v);

// The drivers: one value, or the elements of a list until one holds.
Outcome stringContainsOther(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                            uint64_t ref, ContainsTest test);
Outcome stringContainsArrayOther(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                                 uint64_t ref, ContainsTest test);

// contains of one value, and of a list's elements, by one test.
template <ContainsTest Test>
Outcome stringContains(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  return stringContainsOther(e, bound, chunk, ref, Test);
}
template <ContainsTest Test>
Outcome stringContainsAny(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref) {
  return stringContainsArrayOther(e, bound, chunk, ref, Test);
}
inline constexpr ChunkHandlerFuncV2 stringContainsString = stringContains<opStringContainsString>;
inline constexpr ChunkHandlerFuncV2 stringContainsArrayString =
    stringContainsAny<opStringContainsString>;
inline constexpr ChunkHandlerFuncV2 stringContainsDict = stringContains<opStringContainsDict>;
inline constexpr ChunkHandlerFuncV2 stringContainsArrayDict =
    stringContainsAny<opStringContainsDict>;
inline constexpr ChunkHandlerFuncV2 stringContainsInt = stringContains<opStringContainsInt>;
inline constexpr ChunkHandlerFuncV2 stringContainsArrayInt = stringContainsAny<opStringContainsInt>;
inline constexpr ChunkHandlerFuncV2 stringContainsRegex = stringContains<opStringContainsRegex>;
inline constexpr ChunkHandlerFuncV2 stringContainsArrayRegex =
    stringContainsAny<opStringContainsRegex>;

Outcome stringInArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringNotInArray(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
Outcome stringFindV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringDowncaseV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                         uint64_t ref);
Outcome stringUpcaseV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringCamelcaseV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                          uint64_t ref);
Outcome stringLengthV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringLinesV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringSplitV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome stringTrimV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// == of a string slice, under dataOpV2 with a null string: the bound text and the argument both
// present. Against a text: the argument when the text holds it, else the empty text; against a
// dict value: the bound text when it holds the dict's text; against a list of texts: the first
// element the text holds.
types::RawDataPtr sliceFound(const types::HostValue& l, const types::HostValue& r);
types::RawDataPtr sliceFoundDict(const types::HostValue& l, const types::HostValue& r);
types::RawDataPtr sliceFoundInList(const types::HostValue& l, const types::HostValue& r);

// The text operations themselves.
std::string Camelcase(std::string_view text);
// The text without the leading and trailing code points that occur in cutset.
std::string_view TrimCutset(std::string_view text, std::string_view cutset);
// Pieces between non-overlapping separators; the empty separator gives the UTF-8 characters,
// each byte that is not part of one standing alone.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

}  // namespace kyt::llx
