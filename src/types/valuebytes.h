// Value bytes of the scalar kinds: signed varints (zigzag), one-byte booleans, little-endian float
// patterns and 12-byte times. Readers never read past the bytes: malformed input stops with
// kyt::Panic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/timex.h"

namespace kyt::types {

std::string int2bytes(int64_t n);
// One signed varint from the start; trailing bytes are ignored.
int64_t bytes2int(std::string_view bytes);

std::string bool2bytes(bool b);
// Callers handle empty bytes themselves.
bool bytes2bool(std::string_view bytes);

std::string float2bytes(double f);
// Needs at least 8 bytes.
double bytes2float(std::string_view bytes);

std::string time2bytes(const timex::Time& t);
// Needs at least 12 bytes; the time point is in the local zone.
timex::Time bytes2time(std::string_view bytes);

}  // namespace kyt::types
