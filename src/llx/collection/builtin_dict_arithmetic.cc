/*
 * Compares and calculates with dict values, whose kind is known only at run time. The public
 * templates hand a dict value, a plain operand and a flag for the dict's side to one worker,
 * either order or arith, which converts first and puts the operands back in their written order
 * last. For two dict values the right one is unpacked to a plain operand beforehand. A kind that
 * does not fit or text that does not parse comes back as error data instead of an exception.
 */
#include "llx/collection/builtin_dict_arithmetic.h"

#include <variant>

#include "llx/dict_kind.h"
#include "llx/scalar/builtin_time.h"
#include "types/numbers.h"

namespace kyt::llx {
namespace {

using types::RawDataPtr;

template <Order O>
constexpr const char* orderText() {
  // Each instantiation keeps one return. A further Order value needs its own branch, or the
  // function would end without a value; the same goes for arithText.
  if constexpr (O == Order::kLT) return "<";
  if constexpr (O == Order::kLTE) return "<=";
  if constexpr (O == Order::kGT) return ">";
  if constexpr (O == Order::kGTE) return ">=";
}

template <Arith A>
constexpr const char* arithText() {
  if constexpr (A == Arith::kPlus) return "+";
  if constexpr (A == Arith::kMinus) return "-";
  if constexpr (A == Arith::kTimes) return "*";
  if constexpr (A == Arith::kDivided) return "/";
}

// Order failures are typed Bool, the type a successful comparison has, while the arithmetic
// failures below are typed Nil.
RawDataPtr orderFailure(std::string message) {
  return types::ErrorData(types::Bool, kyt::Error::New(std::move(message)));
}

RawDataPtr unparsable(const std::string& text) {
  return orderFailure("cannot parse " + text + " as number");
}

template <Order O>
RawDataPtr conflict() {
  return orderFailure(std::string("type conflict for '") + orderText<O>() + "'");
}

// d O x when the dict stands on the left, x O d otherwise.
template <Order O, class T>
RawDataPtr answer(const T& d, const T& x, bool dictLeft) {
  // With kLT, a dict value 3 and a plain 5, the left side gives 3 < 5, true, and the right side 5
  // < 3, false. Negating the result could not replace the swap, since equal values are false both
  // ways.
  return types::BoolData(dictLeft ? ordered<O>(d, x) : ordered<O>(x, d));
}

using Other = std::variant<int64_t, double, std::string>;

template <Order O>
RawDataPtr order(const HostValue& d, const Other& x, bool dictLeft) {
  switch (dictKindOf(d)) {
    case DictKind::kInt: {
      // The dereference relies on dictKindOf reporting kInt only for a value that holds an
      // int64_t; the other kinds depend on the same match.
      int64_t n = *d.If<int64_t>();
      if (const int64_t* i = std::get_if<int64_t>(&x)) return answer<O>(n, *i, dictLeft);
      if (const double* f = std::get_if<double>(&x)) {
        // A mixed pair is compared as doubles, which are exact for integers up to 2^53. Beyond
        // that they round: 9007199254740993 compares as 9007199254740992.
        return answer<O>(static_cast<double>(n), *f, dictLeft);
      }
      const std::string& s = std::get<std::string>(x);
      // The dict's kind decides how the text is read. Text that ParseInt64 rejects is an error,
      // with no second try as a float.
      auto parsed = types::ParseInt64(s);
      if (!parsed) return unparsable(s);
      return answer<O>(n, *parsed, dictLeft);
    }
    case DictKind::kFloat: {
      double f = *d.If<double>();
      if (const int64_t* i = std::get_if<int64_t>(&x)) {
        return answer<O>(f, static_cast<double>(*i), dictLeft);
      }
      if (const double* g = std::get_if<double>(&x)) return answer<O>(f, *g, dictLeft);
      const std::string& s = std::get<std::string>(x);
      auto parsed = types::ParseFloat64(s);
      if (!parsed) return unparsable(s);
      return answer<O>(f, *parsed, dictLeft);
    }
    case DictKind::kText: {
      const std::string& text = *d.If<std::string>();
      if (const int64_t* i = std::get_if<int64_t>(&x)) {
        // Here the dict holds the text, and the plain operand's type decides the parsing. Dict
        // text "10" against the integer 9 compares as 10 and 9, so it is greater, while against
        // the text "9" it sorts first by bytes.
        auto parsed = types::ParseInt64(text);
        if (!parsed) return unparsable(text);
        return answer<O>(*parsed, *i, dictLeft);
      }
      if (const double* g = std::get_if<double>(&x)) {
        auto parsed = types::ParseFloat64(text);
        if (!parsed) return unparsable(text);
        return answer<O>(*parsed, *g, dictLeft);
      }
      // std::string compares bytes as unsigned chars: a proper prefix sorts first.
      return answer<O>(text, std::get<std::string>(x), dictLeft);
    }
    // The remaining kinds have no order, whatever the other operand is.
    default:
      return conflict<O>();
  }
}

RawDataPtr notNumber(const char* side, const char* op) {
  return types::ErrorData(types::Nil, kyt::Error::New(std::string(side) + " side of `" + op +
                                                      "` operation is not number"));
}

// d A n when the dict stands on the left, n A d otherwise.
template <Arith A>
RawDataPtr arith(const HostValue& d, std::variant<int64_t, double> n, bool dictLeft) {
  // Takes the dict's value as a double, converts the plain operand to match and restores the
  // written order, which matters for minus and divide: dict 7.0 and plain 2 give 7 - 2 on the left
  // but 2 - 7 on the right.
  auto floats = [&](double a) {
    double b = std::holds_alternative<int64_t>(n) ? static_cast<double>(std::get<int64_t>(n))
                                                  : std::get<double>(n);
    return dictLeft ? floatArith<A>(a, b) : floatArith<A>(b, a);
  };
  switch (dictKindOf(d)) {
    case DictKind::kInt: {
      int64_t v = *d.If<int64_t>();
      // Two integers stay with the integer helper; only a mixed pair goes through doubles.
      if (const int64_t* i = std::get_if<int64_t>(&n)) {
        return dictLeft ? intArithInt<A>(v, *i) : intArithInt<A>(*i, v);
      }
      return floats(static_cast<double>(v));
    }
    case DictKind::kFloat:
      return floats(*d.If<double>());
    // Text is not parsed here, unlike in order: a dict holding "5" plus 1 is an error that names
    // the side the dict stood on.
    default:
      return notNumber(dictLeft ? "left" : "right", arithText<A>());
  }
}

}  // namespace

template <Order O, class X>
RawDataPtr dictOrder(const HostValue& d, const X& x) {
  // The operand becomes an Other on the way in, and its static type picks the alternative that the
  // worker tests for.
  return order<O>(d, x, true);
}
template <Order O, class X>
RawDataPtr orderDict(const X& x, const HostValue& d) {
  return order<O>(d, x, false);
}

template <Order O>
RawDataPtr dictOrderDict(const HostValue& l, const HostValue& r) {
  // Once r is unpacked, l counts as the dict on the left. Text against a number is parsed
  // whichever side holds it: l "10" with r 9 and l 9 with r "10" both compare as integers. An r of
  // another kind is a conflict before l is looked at.
  switch (dictKindOf(r)) {
    case DictKind::kInt:
      return order<O>(l, *r.If<int64_t>(), true);
    case DictKind::kFloat:
      return order<O>(l, *r.If<double>(), true);
    case DictKind::kText:
      return order<O>(l, *r.If<std::string>(), true);
    default:
      return conflict<O>();
  }
}

template <Arith A, class N>
RawDataPtr dictArith(const HostValue& d, const N& n) {
  return arith<A>(d, n, true);
}
template <Arith A, class N>
RawDataPtr arithDict(const N& n, const HostValue& d) {
  return arith<A>(d, n, false);
}

RawDataPtr opDictPlusString(const HostValue& d, const std::string& s) {
  // Joins text to text only; a number in the dict is not formatted and gives the error.
  if (const std::string* text = d.If<std::string>()) return types::StringData(*text + s);
  return types::ErrorData(types::Nil,
                          kyt::Error::New("dict value does not support `+` operation with string"));
}

namespace {

// Both operand orders come here and use the same time-first helpers, because the product does not
// depend on order. Only the message differs, so the caller passes the one naming the dict's side.
RawDataPtr scaleTime(const types::TimePtr& t, const HostValue& d, const char* incompatible) {
  switch (dictKindOf(d)) {
    case DictKind::kInt:
      return opTimeTimesInt(t, *d.If<int64_t>());
    case DictKind::kFloat:
      return opTimeTimesFloat(t, *d.If<double>());
    default:
      return types::ErrorData(types::Nil, kyt::Error::New(incompatible));
  }
}

}  // namespace

RawDataPtr opDictTimesTime(const HostValue& d, const types::TimePtr& t) {
  return scaleTime(t, d, "left side of `*` operation is not compatible with `time`");
}

RawDataPtr opTimeTimesDict(const types::TimePtr& t, const HostValue& d) {
  return scaleTime(t, d, "right side of `*` operation is not compatible with `time`");
}

// The template bodies are in this source file, so other files can link only to what is
// instantiated here. A new operand type needs a line in KYT_DICT_ORDER and an alternative in
// Other.
#define KYT_DICT_ORDER_WITH(O, X)                                  \
  template RawDataPtr dictOrder<O, X>(const HostValue&, const X&); \
  template RawDataPtr orderDict<O, X>(const X&, const HostValue&);
#define KYT_DICT_ORDER(O)             \
  KYT_DICT_ORDER_WITH(O, int64_t)     \
  KYT_DICT_ORDER_WITH(O, double)      \
  KYT_DICT_ORDER_WITH(O, std::string) \
  template RawDataPtr dictOrderDict<O>(const HostValue&, const HostValue&);
// Each line makes seven functions, two for each of the three plain types and one for a pair of
// dicts, so the four orders make 28.
KYT_DICT_ORDER(Order::kLT)
KYT_DICT_ORDER(Order::kLTE)
KYT_DICT_ORDER(Order::kGT)
KYT_DICT_ORDER(Order::kGTE)
#undef KYT_DICT_ORDER
#undef KYT_DICT_ORDER_WITH

#define KYT_DICT_ARITH_WITH(A, N)                                  \
  template RawDataPtr dictArith<A, N>(const HostValue&, const N&); \
  template RawDataPtr arithDict<A, N>(const N&, const HostValue&);
#define KYT_DICT_ARITH(A)         \
  KYT_DICT_ARITH_WITH(A, int64_t) \
  KYT_DICT_ARITH_WITH(A, double)
KYT_DICT_ARITH(Arith::kPlus)
KYT_DICT_ARITH(Arith::kMinus)
KYT_DICT_ARITH(Arith::kTimes)
KYT_DICT_ARITH(Arith::kDivided)
#undef KYT_DICT_ARITH
#undef KYT_DICT_ARITH_WITH

}  // namespace kyt::llx
