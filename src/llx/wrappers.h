// Operator wrappers: the null rules every operator follows. The left operand is the bound value,
// the right one argument 0 of the chunk; a wrapper resolves it, applies its null rule and wraps
// the answer of the function it is given. Functions take host values or whole values:
//
//   bool f(const HostValue& left, const HostValue& right)      or (const RawData&, const RawData&)
//   RawDataPtr f(const HostValue& left, const HostValue& right) or (const RawData&, const RawData&)
//
// A value is null when it holds no host value. Resolving can answer a wait or an error (handed on
// at once) or nothing, when this chunk already waits for the argument: every wrapper then hands
// the nothing on, so the step runs again once the argument is announced.
#pragma once

#include <type_traits>

#include "llx/executor.h"
#include "types/type.h"
#include "types/value.h"

namespace kyt::llx {
namespace wrap {

using types::HostValue;
using types::RawData;

inline bool isNull(const RawData& d) { return d.Value.IsNone(); }

template <auto F>
auto callOn(const RawData& l, const RawData& r) {
  if constexpr (std::is_invocable_v<decltype(F), const HostValue&, const HostValue&>) {
    return F(l.Value, r.Value);
  } else {
    return F(l, r);
  }
}

template <auto F>
bool callOn(const RawData& v) {
  if constexpr (std::is_invocable_v<decltype(F), const HostValue&>) {
    return F(v.Value);
  } else {
    return F(v);
  }
}

// The right operand: a value, or the outcome to hand on (a wait, an error or nothing).
struct Right {
  RawDataPtr value;
  Outcome handOn;
  bool ok() const { return value != nullptr; }
};

inline Right resolveRight(BlockExecutor& e, const Chunk& chunk, uint64_t ref) {
  Outcome o = e.resolveArg(chunk, 0, ref);
  if (o.wait != 0) return {nullptr, Outcome::Wait(o.wait)};
  if (o.error) return {nullptr, Outcome::Fail(*o.error)};
  if (!o.value) return {nullptr, Outcome::Nothing()};
  return {std::move(o.value), {}};
}

inline Outcome newBool(bool b) { return Outcome::Of(types::BoolData(b)); }

// Skipping the right side of "&&": a ref argument's chunk gets a value of its type without value,
// so nothing waits for it. Nothing is announced.
void skipRight(BlockExecutor& e, const Chunk& chunk);

inline bool alwaysTrue(const HostValue&, const HostValue&) { return true; }
inline bool alwaysFalse(const HostValue&, const HostValue&) { return false; }

}  // namespace wrap

// New bool of f over the two records as they are; no null rules.
template <auto F>
Outcome rawboolOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  return wrap::newBool(F(*bound, r.value.get()));
}

template <auto F>
Outcome rawboolNotOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  return wrap::newBool(!F(*bound, r.value.get()));
}

// Bound null: true exactly when the argument is null; argument null: false; else f.
template <auto F>
Outcome boolOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*bound)) return wrap::newBool(wrap::isNull(*r.value));
  if (wrap::isNull(*r.value)) return wrap::newBool(false);
  return wrap::newBool(wrap::callOn<F>(*bound, *r.value));
}

// Bound null: true exactly when the argument is not null; argument null: true; else not f.
template <auto F>
Outcome boolNotOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*bound)) return wrap::newBool(!wrap::isNull(*r.value));
  if (wrap::isNull(*r.value)) return wrap::newBool(true);
  return wrap::newBool(!wrap::callOn<F>(*bound, *r.value));
}

namespace wrap {

// The part of "||" and "&&" after the left side did not decide.
template <auto FR>
Outcome logicalRight(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  Right r = resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (isNull(*bound)) return newBool(isNull(*r.value));
  if (isNull(*r.value)) return newBool(false);
  return newBool(callOn<FR>(*r.value));
}

}  // namespace wrap

// A true left side answers true without resolving the right one.
template <auto FL, auto FR>
Outcome boolOrOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (!wrap::isNull(*bound) && wrap::callOn<FL>(*bound)) return wrap::newBool(true);
  return wrap::logicalRight<FR>(e, bound, chunk, ref);
}

// A false left side answers false without resolving the right one, which is marked skipped.
template <auto FL, auto FR>
Outcome boolAndOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref) {
  if (!wrap::isNull(*bound) && !wrap::callOn<FL>(*bound)) {
    wrap::skipRight(e, chunk);
    return wrap::newBool(false);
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
  return Outcome::Of(wrap::callOn<F>(*bound, *r.value));
}

// A null left side answers false at once, without resolving; a null right side false; else f.
template <auto F>
Outcome nonNilDataOpV2(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  if (wrap::isNull(*bound)) return wrap::newBool(false);
  wrap::Right r = wrap::resolveRight(e, chunk, ref);
  if (!r.ok()) return r.handOn;
  if (wrap::isNull(*r.value)) return wrap::newBool(false);
  return Outcome::Of(wrap::callOn<F>(*bound, *r.value));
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
  if (left == nullptr || !*left) {
    return Outcome::Fail("incorrect internal data type for left operand, expected " +
                         types::Type::Of(T).Label());
  }
  const Held* right = r.value->Value.If<Held>();
  if (right == nullptr || !*right) {
    return Outcome::Fail("incorrect internal data type for right operand, expected " +
                         types::Type::Of(T).Label());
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
