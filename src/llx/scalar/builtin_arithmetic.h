// + - * / between ints and floats, string concatenation, and < <= > >= between strings, ints and
// floats (a text read as the other side's number). Arithmetic is dataOpV2: a null side gives a
// typed null. Ordering is nonNilDataOpV2: a null side gives false, and a text that does not read
// as a number gives a bool value carrying the error.
#pragma once

#include <cstdint>
#include <string>

#include "llx/wrappers.h"
#include "types/value.h"

namespace kyt::llx {

enum class Arith : uint8_t { kPlus, kMinus, kTimes, kDivided };
enum class Order : uint8_t { kLT, kLTE, kGT, kGTE };

template <Order O, class T>
bool ordered(const T& l, const T& r) {
  if constexpr (O == Order::kLT) return l < r;
  if constexpr (O == Order::kLTE) return l <= r;
  if constexpr (O == Order::kGT) return l > r;
  if constexpr (O == Order::kGTE) return l >= r;
}

// Ints wrap around modulo 2^64; division truncates toward zero, the smallest int divided by -1
// is the smallest int, and a zero divisor gives an int null carrying "division by zero".
template <Arith A>
types::RawDataPtr intArithInt(int64_t l, int64_t r);
// IEEE arithmetic, an int taken as the nearest double; division by zero gives an infinity or NaN.
template <Arith A>
types::RawDataPtr floatArith(double l, double r);
template <Arith A>
types::RawDataPtr intArithFloat(int64_t l, double r) {
  return floatArith<A>(static_cast<double>(l), r);
}
template <Arith A>
types::RawDataPtr floatArithInt(double l, int64_t r) {
  return floatArith<A>(l, static_cast<double>(r));
}
types::RawDataPtr opStringPlusString(const std::string& l, const std::string& r);

// Signed order of ints, IEEE order of floats (NaN orders with nothing), bytewise order of texts.
template <Order O>
types::RawDataPtr intOrderInt(int64_t l, int64_t r);
template <Order O>
types::RawDataPtr floatOrderFloat(double l, double r);
template <Order O>
types::RawDataPtr stringOrderString(const std::string& l, const std::string& r);
template <Order O>
types::RawDataPtr intOrderFloat(int64_t l, double r) {
  return floatOrderFloat<O>(static_cast<double>(l), r);
}
template <Order O>
types::RawDataPtr floatOrderInt(double l, int64_t r) {
  return floatOrderFloat<O>(l, static_cast<double>(r));
}
// The text is read first: as an int ("failed to convert string to int") or as a float literal
// ("failed to convert string to float").
template <Order O>
types::RawDataPtr stringOrderInt(const std::string& l, int64_t r);
template <Order O>
types::RawDataPtr intOrderString(int64_t l, const std::string& r);
template <Order O>
types::RawDataPtr stringOrderFloat(const std::string& l, double r);
template <Order O>
types::RawDataPtr floatOrderString(double l, const std::string& r);

using types::kFloat;
using types::kInt;
using types::kString;

}  // namespace kyt::llx
