// == and != with a dict on either side. Each rule looks at what the dict holds (dict_kind.h) and
// compares the way scalar equality does, so a dict holding 5 equals 5, 5.0 and "5". Two present
// operands that cannot be equal are unequal; no rule reports an error of its own, except a pattern
// that does not compile, which the answer carries.
#pragma once

#include <cstdint>
#include <string>

#include "llx/scalar/builtin_equality.h"
#include "llx/wrappers.h"
#include "types/value.h"

namespace kyt::llx {

// D is the dict's host value, X the other operand's; the mirrored rules give the same answers.
bool opDictCmpBool(const HostValue& d, bool x);
// A 32-bit integer D is widened here and nowhere else.
bool opDictCmpInt(const HostValue& d, int64_t x);
bool opDictCmpFloat(const HostValue& d, double x);
bool opDictCmpString(const HostValue& d, const std::string& x);
// D is the subject, X the pattern.
kyt::Result<bool> opDictCmpRegex(const HostValue& d, const std::string& pattern);
inline bool opBoolCmpDict(bool x, const HostValue& d) { return opDictCmpBool(d, x); }
inline bool opIntCmpDict(int64_t x, const HostValue& d) { return opDictCmpInt(d, x); }
inline bool opFloatCmpDict(double x, const HostValue& d) { return opDictCmpFloat(d, x); }
inline bool opStringCmpDict(const std::string& x, const HostValue& d) {
  return opDictCmpString(d, x);
}
inline kyt::Result<bool> opRegexCmpDict(const std::string& pattern, const HostValue& d) {
  return opDictCmpRegex(d, pattern);
}
// By the left dict's kind: a scalar on the left compares with the right dict as above; a list, a
// map or anything else on the left equals nothing.
bool opDictCmpDict(const HostValue& l, const HostValue& r);

// Against typed lists, over the records as they are. A list D compares element by element with
// the list at the same positions; a text D equals a list of one element that it equals.
bool opDictCmpStringarray(const RawData& d, const RawData* list);
kyt::Result<bool> opDictCmpRegexarray(const RawData& d, const RawData* list);
bool opDictCmpBoolarray(const RawData& d, const RawData* list);
// Only a text D equals: the one element's number text.
bool opDictCmpIntarray(const RawData& d, const RawData* list);
bool opDictCmpFloatarray(const RawData& d, const RawData* list);

// == and != empty; no argument is read. A null dict answers the shared true ("==") or false
// ("!="); a map, list or text a new bool by its size; any other kind the shared false ("==") or
// true ("!=").
Outcome dictCmpEmpty(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome dictNotEmpty(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace kyt::llx
