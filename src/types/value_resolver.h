// The outcome of one step of the executor, and what answers it for a primitive: the value
// resolver that the conversions ask to resolve refs against computed results. The block executor
// of the llx module is the one implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "llx/llx.kyt.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::types {

// The outcome of one step of the executor: a value (which may carry an error of its own), a ref to
// wait for, or an error. All three empty means the value arrives later, or the step is already
// registered as waiting.
struct [[nodiscard]] Outcome {
  RawDataPtr value;                 // null when there is none
  uint64_t wait = 0;                // ref to wait for; 0 when there is none
  std::optional<kyt::Error> error;  // the step's error

  static Outcome Of(RawDataPtr v) { return Outcome{std::move(v), 0, std::nullopt}; }
  static Outcome Wait(uint64_t ref) { return Outcome{nullptr, ref, std::nullopt}; }
  static Outcome Fail(kyt::Error e) { return Outcome{nullptr, 0, std::move(e)}; }
  static Outcome Fail(std::string message) { return Fail(kyt::Error::New(std::move(message))); }
  static Outcome Nothing() { return Outcome{}; }

  bool HasValue() const { return value != nullptr; }
  // Neither a value, nor a wait, nor an error.
  bool IsNothing() const { return value == nullptr && wait == 0 && !error; }
  // A wait or an error: what a caller hands on unchanged.
  bool Stops() const { return wait != 0 || error.has_value(); }
  // What a caller that needs a value hands on: the wait or the error, or nothing, never a value.
  Outcome HandOn() const { return Outcome{nullptr, wait, error}; }
};

class ValueResolver {
 public:
  virtual ~ValueResolver() = default;
  // Resolves a primitive at the current ref: refs from the result cache (or a wait), lists and
  // maps element by element, anything else by conversion.
  virtual Outcome resolveValue(const llx::Primitive& p, uint64_t ref) = 0;
};

}  // namespace kyt::types

// Handing an outcome on, in the manner of KYT_RETURN_IF_ERROR and KYT_ASSIGN_OR_RETURN
// (utils/error.h). Both return from the calling function, whose own result must be an Outcome.
//
// KYT_HAND_ON_STOP(expr): when the Outcome `expr` is a wait or an error, returns its HandOn.
#define KYT_HAND_ON_STOP(...)                                      \
  do {                                                             \
    if (auto kyt_outcome_ = (__VA_ARGS__); kyt_outcome_.Stops()) { \
      return kyt_outcome_.HandOn();                                \
    }                                                              \
  } while (false)

// KYT_VALUE_OR_HAND_ON(lhs, expr): when the Outcome `expr` is a wait, an error or nothing, returns
// its HandOn; otherwise moves its value into `lhs`, which may declare a variable:
// KYT_VALUE_OR_HAND_ON(RawDataPtr v, e.resolveArg(chunk, 0, ref)). Only `expr` may hold commas.
#define KYT_VALUE_OR_HAND_ON(lhs, ...) \
  KYT_VALUE_OR_HAND_ON_IMPL_(KYT_CONCAT_(kyt_outcome_, __LINE__), lhs, (__VA_ARGS__))

#define KYT_VALUE_OR_HAND_ON_IMPL_(tmp, lhs, expr)    \
  auto tmp = (expr);                                  \
  if (tmp.Stops() || !tmp.value) return tmp.HandOn(); \
  lhs = std::move(tmp.value)
