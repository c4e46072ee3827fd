// Operator wrappers: the null rules every operator follows. The left operand is the bound value,
// the right one argument 0 of the chunk; a wrapper resolves it, applies its null rule and wraps
// the answer of the function it is given. A function names what it needs of each operand by its
// parameter types: the whole value (`const RawData&`), the host value (`const HostValue&`), or one
// host form (`bool`, `int64_t`, `double`, `const std::string&`, `const TimePtr&`,
// `const ListPtr&`, `const StringMapPtr&`), which the wrapper checks before the call:
//
//   bool f(int64_t left, double right)                 a comparison
//   kyt::Result<bool> f(const std::string&, ...)       a comparison that can fail: a bool value
//                                                       carrying the error is the answer
//   RawDataPtr f(const HostValue&, const HostValue&)   a computation
//
// A value is null when it holds no host value. Resolving can answer a wait or an error (handed on
// at once) or nothing, when this chunk already waits for the argument: every wrapper then hands
// the nothing on, so the step runs again once the argument is announced. An operand of another
// form than its parameter asks for fails the call.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>

#include "llx/executor.h"
#include "types/type.h"
#include "types/value.h"

namespace kyt::llx {
namespace wrap {

using types::HostValue;
using types::RawData;

inline bool isNull(const RawData& d) { return d.Value.IsNone(); }

// The host forms a parameter may name, with the kind label used in messages.
template <class T>
struct HostForm {
  static constexpr bool kTyped = false;
};
#define KYT_HOST_FORM(T, label)                  \
  template <>                                    \
  struct HostForm<T> {                           \
    static constexpr bool kTyped = true;         \
    static constexpr const char* kLabel = label; \
  };
KYT_HOST_FORM(bool, "bool")
KYT_HOST_FORM(int64_t, "int")
KYT_HOST_FORM(double, "float")
KYT_HOST_FORM(std::string, "string")
KYT_HOST_FORM(types::TimePtr, "time")
KYT_HOST_FORM(types::ListPtr, "array")
KYT_HOST_FORM(types::StringMapPtr, "map")
#undef KYT_HOST_FORM

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  template <size_t I>
  using Param = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<A...>>>;
};
template <auto F, size_t I>
using ParamOf = typename Signature<decltype(F)>::template Param<I>;
template <auto F>
using ResultOf = typename Signature<decltype(F)>::Result;

template <class P>
const P& pick(const RawData& d) {
  if constexpr (std::is_same_v<P, RawData>) {
    return d;
  } else if constexpr (std::is_same_v<P, HostValue>) {
    return d.Value;
  } else {
    static_assert(HostForm<P>::kTyped, "a parameter names a whole value, a host value or a form");
    return *d.Value.If<P>();
  }
}

// An operand whose host form is not the one the function needs; side is "left" or "right".
inline kyt::Error wrongForm(const char* side, const std::string& expected) {
  return kyt::Error::New(std::string("incorrect internal data type for ") + side +
                         " operand, expected " + expected);
}

template <class P>
std::optional<kyt::Error> formError(const RawData& d, const char* side) {
  if constexpr (HostForm<P>::kTyped) {
    if (!d.Value.Is<P>()) return wrongForm(side, HostForm<P>::kLabel);
  }
  return std::nullopt;
}

template <auto F>
std::optional<kyt::Error> formErrors(const RawData& l, const RawData& r) {
  if (auto e = formError<ParamOf<F, 0>>(l, "left")) return e;
  return formError<ParamOf<F, 1>>(r, "right");
}

template <auto F>
auto callOn(const RawData& l, const RawData& r) {
  return F(pick<ParamOf<F, 0>>(l), pick<ParamOf<F, 1>>(r));
}

template <auto F>
bool callOn(const RawData& v) {
  return F(pick<ParamOf<F, 0>>(v));
}

// The right operand: a value, or the outcome to hand on (a wait, an error or nothing).
struct Right {
  RawDataPtr value;
  Outcome handOn;
  bool ok() const { return value != nullptr; }
};

// Argument i of the chunk; the right operand is argument 0.
inline Right resolveArgument(BlockExecutor& e, const Chunk& chunk, size_t i, uint64_t ref) {
  Outcome o = e.resolveArg(chunk, i, ref);
  if (o.wait != 0) return {nullptr, Outcome::Wait(o.wait)};
  if (o.error) return {nullptr, Outcome::Fail(*o.error)};
  if (!o.value) return {nullptr, Outcome::Nothing()};
  return {std::move(o.value), {}};
}

inline Right resolveRight(BlockExecutor& e, const Chunk& chunk, uint64_t ref) {
  return resolveArgument(e, chunk, 0, ref);
}

inline Outcome newBool(bool b) { return Outcome::Of(types::BoolData(b)); }

// The answer of a comparison, negated for "!=": a new bool, or a bool value carrying the error.
inline Outcome boolAnswer(bool b, bool negate) { return newBool(b != negate); }
inline Outcome boolAnswer(const kyt::Result<bool>& b, bool negate) {
  if (!b) return Outcome::Of(types::ErrorData(types::Bool, b.error()));
  return newBool(*b != negate);
}

// F over both operands once their forms are checked.
template <auto F>
Outcome compare(const RawData& l, const RawData& r, bool negate) {
  if (auto err = formErrors<F>(l, r)) return Outcome::Fail(*err);
  return boolAnswer(callOn<F>(l, r), negate);
}

template <auto F>
Outcome compute(const RawData& l, const RawData& r) {
  if (auto err = formErrors<F>(l, r)) return Outcome::Fail(*err);
  return Outcome::Of(callOn<F>(l, r));
}

// Skipping the right side of "&&": a ref argument's chunk gets a value of its type without value,
// so nothing waits for it. Nothing is announced.
void skipRight(BlockExecutor& e, const Chunk& chunk);

inline bool alwaysTrue(const HostValue&, const HostValue&) { return true; }
inline bool alwaysFalse(const HostValue&, const HostValue&) { return false; }

}  // namespace wrap

// New bool of f over the two records as they are; no null rules. F(const RawData& bound,
// const RawData* argument) answers a bool, or a kyt::Result<bool> whose error the answer carries.
template <auto F>
Outcome rawboolOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  return wrap::boolAnswer(F(*bound, r.value.get()), false);
}

template <auto F>
Outcome rawboolNotOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  return wrap::boolAnswer(F(*bound, r.value.get()), true);
}

// Bound null: true exactly when the argument is null; argument null: false; else f.
template <auto F>
Outcome boolOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*bound)) return wrap::newBool(wrap::isNull(*r.value));
  if (wrap::isNull(*r.value)) return wrap::newBool(false);
  return wrap::compare<F>(*bound, *r.value, false);
}

// Bound null: true exactly when the argument is not null; argument null: true; else not f.
template <auto F>
Outcome boolNotOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*bound)) return wrap::newBool(!wrap::isNull(*r.value));
  if (wrap::isNull(*r.value)) return wrap::newBool(true);
  return wrap::compare<F>(*bound, *r.value, true);
}

namespace wrap {

// The truth of one operand, once its form is checked.
template <auto F>
std::optional<kyt::Error> truthFormError(const RawData& v, const char* side) {
  return formError<ParamOf<F, 0>>(v, side);
}

// The part of "||" and "&&" after the left side did not decide.
template <auto FR>
Outcome logicalRight(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  Right r = resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (isNull(*bound)) return newBool(isNull(*r.value));
  if (isNull(*r.value)) return newBool(false);
  if (auto err = truthFormError<FR>(*r.value, "right")) return Outcome::Fail(*err);
  return newBool(callOn<FR>(*r.value));
}

}  // namespace wrap

// A true left side answers true without resolving the right one.
template <auto FL, auto FR>
Outcome boolOrOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (!wrap::isNull(*bound)) {
    if (auto err = wrap::truthFormError<FL>(*bound, "left")) return Outcome::Fail(*err);
    if (wrap::callOn<FL>(*bound)) return wrap::newBool(true);
  }
  return wrap::logicalRight<FR>(e, bound, chunk, ref);
}

// A false left side answers false without resolving the right one, which is marked skipped.
template <auto FL, auto FR>
Outcome boolAndOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (!wrap::isNull(*bound)) {
    if (auto err = wrap::truthFormError<FL>(*bound, "left")) return Outcome::Fail(*err);
    if (!wrap::callOn<FL>(*bound)) {
      wrap::skipRight(e, chunk);
      return wrap::newBool(false);
    }
  }
  return wrap::logicalRight<FR>(e, bound, chunk, ref);
}

// Either side null: a value of the result type (kind bytes `T...`) without value; else f.
template <auto F, uint8_t... T>
Outcome dataOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  static_assert(sizeof...(T) > 0, "dataOpV2 needs the result type");
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*bound) || wrap::isNull(*r.value)) {
    static const types::Type kResult(std::string{static_cast<char>(T)...});
    return Outcome::Of(types::NewData(kResult, types::HostValue()));
  }
  return wrap::compute<F>(*bound, *r.value);
}

// A null left side answers false at once, without resolving; a null right side false; else f.
template <auto F>
Outcome nonNilDataOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  if (wrap::isNull(*bound)) return wrap::newBool(false);
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*r.value)) return wrap::newBool(false);
  return wrap::compute<F>(*bound, *r.value);
}

// As nonNilDataOpV2 over operands held as std::shared_ptr<const R> (the IP record); an operand
// held otherwise fails the call naming the operand type T.
template <class R, uint8_t T, auto F>
Outcome nonNilDataOpT(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (wrap::isNull(*bound)) return wrap::newBool(false);
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*r.value)) return wrap::newBool(false);
  using Held = std::shared_ptr<const R>;
  const Held* left = bound->Value.If<Held>();
  if (left == nullptr || !*left)
    return Outcome::Fail(wrap::wrongForm("left", types::Type::Of(T).Label()));
  const Held* right = r.value->Value.If<Held>();
  if (right == nullptr || !*right) {
    return Outcome::Fail(wrap::wrongForm("right", types::Type::Of(T).Label()));
  }
  return Outcome::Of(F(**left, **right));
}

// Fixed answers for two non-null operands; the null rules come from boolOpV2 and boolNotOpV2.
inline constexpr ChunkHandlerFuncV2 chunkEqTrueV2 = boolOpV2<wrap::alwaysTrue>;
inline constexpr ChunkHandlerFuncV2 chunkEqFalseV2 = boolOpV2<wrap::alwaysFalse>;
inline constexpr ChunkHandlerFuncV2 chunkNeqFalseV2 = boolNotOpV2<wrap::alwaysTrue>;
inline constexpr ChunkHandlerFuncV2 chunkNeqTrueV2 = boolNotOpV2<wrap::alwaysFalse>;

// Resource == / != null and empty: the bound value alone decides; no argument is read.
Outcome bindingEqNil(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome bindingNeqNil(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

}  // namespace kyt::llx
