// < <= > >= and + - * / with a dict on either side, chosen by what the dict holds at each call.
// Ordering is nonNilDataOpV2: a null side gives false; a text met by a number is read as that
// number ("cannot parse x as number" otherwise), two texts compare bytewise, and a dict holding
// anything else gives "type conflict for '<'". Arithmetic is dataOpV2 with a time-typed null for
// a null side; it never reads texts, and its failures are null-typed values carrying the error.
// Either way the failure travels in the answer, never as the handler's error.
#pragma once

#include <cstdint>
#include <string>

#include "llx/scalar/builtin_arithmetic.h"
#include "llx/wrappers.h"
#include "types/value.h"

namespace kyt::llx {

using types::HostValue;

// The operands keep their order: orderDict<kLT>(x, d) asks whether x < d. X, the other side, is
// int64_t, double or std::string.
template <Order O, class X>
types::RawDataPtr dictOrder(const HostValue& d, const X& x);
template <Order O, class X>
types::RawDataPtr orderDict(const X& x, const HostValue& d);
// The right dict's kind picks the rule; the left one is then judged against it.
template <Order O>
types::RawDataPtr dictOrderDict(const HostValue& l, const HostValue& r);

// Ints wrap as int arithmetic does (and a zero divisor gives its "division by zero"); a float on
// either side makes float arithmetic; a dict holding anything else fails naming its side. N, the
// number on the other side, is int64_t or double.
template <Arith A, class N>
types::RawDataPtr dictArith(const HostValue& d, const N& n);
template <Arith A, class N>
types::RawDataPtr arithDict(const N& n, const HostValue& d);
// A dict holding a text, followed by the string.
types::RawDataPtr opDictPlusString(const HostValue& d, const std::string& s);
// The time scaled by the integer or float the dict holds.
types::RawDataPtr opDictTimesTime(const HostValue& d, const types::TimePtr& t);
types::RawDataPtr opTimeTimesDict(const types::TimePtr& t, const HostValue& d);

using types::kTime;

}  // namespace kyt::llx
