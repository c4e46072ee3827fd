/*
 * Computes arithmetic and orderings on host values already unwrapped from their operands, and
 * wraps each result as typed data. The operator is a template parameter, so every instance keeps a
 * single branch. The template bodies live here, and the instantiations at the end make them
 * available to other sources, including the mixed int and float forms in the header, which convert
 * the int and call the float versions.
 */
#include "llx/scalar/builtin_arithmetic.h"

#include <limits>

#include "types/numbers.h"

namespace kyt::llx {
namespace {

// The error is typed bool because its callers are orderings, whose ordinary result is a bool.
types::RawDataPtr unreadable(const char* kind) {
  return types::ErrorData(types::Bool,
                          kyt::Error::New(std::string("failed to convert string to ") + kind));
}

}  // namespace

template <Arith A>
types::RawDataPtr intArithInt(int64_t l, int64_t r) {
  // In unsigned arithmetic, which wraps without undefined behaviour.
  auto ul = static_cast<uint64_t>(l), ur = static_cast<uint64_t>(r);
  // The largest int plus 1 comes out as the smallest int.
  if constexpr (A == Arith::kPlus) return types::IntData(static_cast<int64_t>(ul + ur));
  if constexpr (A == Arith::kMinus) return types::IntData(static_cast<int64_t>(ul - ur));
  if constexpr (A == Arith::kTimes) return types::IntData(static_cast<int64_t>(ul * ur));
  if constexpr (A == Arith::kDivided) {
    // Must come before the division, since integer division by zero is undefined behaviour.
    if (r == 0) return types::ErrorData(types::Int, kyt::Error::New("division by zero"));
    // The true quotient, 2^63, does not fit in an int64, and dividing would be undefined
    // behaviour. Returning l matches the wrapping of the other operators.
    if (l == std::numeric_limits<int64_t>::min() && r == -1) return types::IntData(l);
    // Truncates toward zero: -7 / 2 gives -3.
    return types::IntData(l / r);
  }
}

template <Arith A>
types::RawDataPtr floatArith(double l, double r) {
  if constexpr (A == Arith::kPlus) return types::FloatData(l + r);
  if constexpr (A == Arith::kMinus) return types::FloatData(l - r);
  if constexpr (A == Arith::kTimes) return types::FloatData(l * r);
  // Needs no zero check, unlike the int version: 1.0 / 0.0 is infinity and 0.0 / 0.0 is NaN, both
  // returned as plain floats without an error.
  if constexpr (A == Arith::kDivided) return types::FloatData(l / r);
}

types::RawDataPtr opStringPlusString(const std::string& l, const std::string& r) {
  return types::StringData(l + r);
}

template <Order O>
types::RawDataPtr intOrderInt(int64_t l, int64_t r) {
  return types::BoolData(ordered<O>(l, r));
}

template <Order O>
types::RawDataPtr floatOrderFloat(double l, double r) {
  // With a NaN on either side all four orderings are false, so >= cannot be replaced by a negated
  // <.
  return types::BoolData(ordered<O>(l, r));
}

template <Order O>
types::RawDataPtr stringOrderString(const std::string& l, const std::string& r) {
  // std::string compares bytes as unsigned chars: a proper prefix sorts first.
  return types::BoolData(ordered<O>(l, r));
}

// Compares as numbers, not as text: "10" < 9 is false here, while stringOrderString finds "10" <
// "9" true.
template <Order O>
types::RawDataPtr stringOrderInt(const std::string& l, int64_t r) {
  auto n = types::ParseInt64(l);
  if (!n) return unreadable("int");
  return types::BoolData(ordered<O>(*n, r));
}

// The operands keep their sides, so 5 < "10" asks whether 5 is below 10; only the right side can
// fail to parse.
template <Order O>
types::RawDataPtr intOrderString(int64_t l, const std::string& r) {
  auto n = types::ParseInt64(r);
  if (!n) return unreadable("int");
  return types::BoolData(ordered<O>(l, *n));
}

template <Order O>
types::RawDataPtr stringOrderFloat(const std::string& l, double r) {
  auto f = types::ParseFloat64(l);
  if (!f) return unreadable("float");
  return types::BoolData(ordered<O>(*f, r));
}

template <Order O>
types::RawDataPtr floatOrderString(double l, const std::string& r) {
  auto f = types::ParseFloat64(r);
  if (!f) return unreadable("float");
  return types::BoolData(ordered<O>(l, *f));
}

// A new Arith or Order value needs its own line in these lists, or code using it from another
// source will not link.
#define KYT_ARITH(A)                                           \
  template types::RawDataPtr intArithInt<A>(int64_t, int64_t); \
  template types::RawDataPtr floatArith<A>(double, double);
KYT_ARITH(Arith::kPlus)
KYT_ARITH(Arith::kMinus)
KYT_ARITH(Arith::kTimes)
KYT_ARITH(Arith::kDivided)
#undef KYT_ARITH

#define KYT_ORDER(O)                                                                       \
  template types::RawDataPtr intOrderInt<O>(int64_t, int64_t);                             \
  template types::RawDataPtr floatOrderFloat<O>(double, double);                           \
  template types::RawDataPtr stringOrderString<O>(const std::string&, const std::string&); \
  template types::RawDataPtr stringOrderInt<O>(const std::string&, int64_t);               \
  template types::RawDataPtr intOrderString<O>(int64_t, const std::string&);               \
  template types::RawDataPtr stringOrderFloat<O>(const std::string&, double);              \
  template types::RawDataPtr floatOrderString<O>(double, const std::string&);
KYT_ORDER(Order::kLT)
KYT_ORDER(Order::kLTE)
KYT_ORDER(Order::kGT)
KYT_ORDER(Order::kGTE)
#undef KYT_ORDER

}  // namespace kyt::llx
