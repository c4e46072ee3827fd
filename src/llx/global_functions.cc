/*
 * Handles the calls that are found by name alone, without a bound value. A name leads through one
 * constant table to a handler, which checks its argument count, resolves arguments through the
 * executor and returns an outcome. An argument that is still waiting or has failed ends the
 * handler early with that outcome. The conditional handlers choose a block and leave it to
 * runBlock, so their value arrives later, while the conversions share one template around a
 * function per target type. The handlers here keep no state between calls.
 */
#include "llx/global_functions.h"

#include <fmt/format.h>

#include "llx/executor.h"
#include "llx/scalar/builtin_ip.h"
#include "llx/scalar/builtin_version.h"
#include "types/numbers.h"
#include "types/primitive.h"
#include "types/score.h"
#include "types/truthy.h"
#include "utils/panic.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::Type;

Args argsOf(const Function& f) { return f.Args; }

// The index is not checked, so callers compare it with the argument count first. A null slot reads
// as the default primitive.
const Primitive& at(const Function& f, size_t i) {
  return f.Args[i] ? *f.Args[i] : Primitive::default_instance();
}

// The extra arguments of a block call: the array of the primitive after the function ref.
Args blockArgs(const Function& f, size_t i) { return at(f, i).Array; }

// A value whose truth is undecided counts as false, so it never selects a branch.
bool truthy(const RawDataPtr& v) {
  auto [t, decided] = types::IsTruthy(*v);
  return decided && t;
}

// Resolving the one argument: a wait, an error or no value is handed on unchanged.
struct Arg {
  Outcome out;
  bool ok() const { return out.value && !out.Stops(); }
};
Arg resolveFirst(BlockExecutor& e, const Function& f, uint64_t ref) {
  return {e.resolveValue(at(f, 0), ref)};
}

// Only the type is checked, not the truth: false is handed on as an ordinary result, while an int
// or a null fails the call. Waits and errors without a value pass through before the type is
// looked at.
Outcome expectV2(BlockExecutor& e, const Function& f, uint64_t ref) {
  if (f.Args.size() != 1) {
    return Outcome::Fail(fmt::format("Called expect with {} arguments, expected 1", f.Args.size()));
  }
  Outcome v = e.resolveValue(at(f, 0), ref);
  if (!v.value || v.value->Type.Is(types::kBool)) return v;
  return Outcome::Fail(
      "called expect body with wrong type, it should be a boolean (type mismatch)");
}

// Arguments come in threes (condition, block, extra arguments), with an optional closing pair for
// the else block. With 5 arguments the loop tests index 0 and stops at i = 3, where i + 2 equals
// n, so the else block is at 3 and its arguments at 4. With 3 arguments it also stops at 3, but 5
// is not 3, so there is no else and the result is null.
Outcome ifCallV2(BlockExecutor& e, const Function& f, uint64_t ref) {
  size_t n = f.Args.size();
  if (n < 3) {
    return Outcome::Fail(fmt::format("Called if with {} arguments, expected at least 3", n));
  }
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    Outcome c = e.resolveValue(at(f, i), ref);
    if (c.wait != 0 || !c.value) return c;
    // A condition that carries an error makes the step null with that error; neither a later
    // condition nor the else block is tried.
    if (c.value->Error) return Outcome{types::SharedNull(), 0, c.value->Error};
    // Conditions are resolved one at a time, so those after the first true one are never
    // requested.
    if (truthy(c.value)) return e.runBlock(nullptr, &at(f, i + 1), blockArgs(f, i + 2), ref);
  }
  // A lone argument left over is no else part.
  if (i + 2 != n) return Outcome::Of(types::SharedNull());
  return e.runBlock(nullptr, &at(f, i), blockArgs(f, i + 1), ref);
}

// Argument 0 is the switch value and the cases follow in threes from index 1: with 7 arguments the
// cases start at 1 and 4. An unset argument 0 means there is no value, and the chosen block then
// gets no bound parameter.
Outcome switchCallV2(BlockExecutor& e, const Function& f, uint64_t ref) {
  size_t n = f.Args.size();
  if (n < 2) {
    return Outcome::Fail("called switch with no arguments, expected at least one case statement");
  }
  RawDataPtr value;
  if (!Type(at(f, 0).Type).Is(types::kUnset)) {
    Outcome v = e.resolveValue(at(f, 0), ref);
    if (v.Stops() || !v.value) return v;
    value = v.value;
  }
  // Index 0 can stand for "no default" because it is the switch value's place and no case starts
  // there.
  size_t fallback = 0;
  for (size_t i = 1; i + 2 < n; i += 3) {
    // A condition whose primitive is itself of bool type marks the default, whatever its value. It
    // is only remembered, so cases listed after it are still tested first; if there are several,
    // the last one counts.
    if (Type(at(f, i).Type).Is(types::kBool)) {
      fallback = i;
      continue;
    }
    Outcome c = e.resolveValue(at(f, i), ref);
    if (c.Stops() || !c.value) return c;
    if (truthy(c.value)) return e.runBlock(value, &at(f, i + 1), blockArgs(f, i + 2), ref);
  }
  if (fallback == 0) return Outcome::Of(types::SharedNull());
  // The default block does not receive the switch value.
  return e.runBlock(nullptr, &at(f, fallback + 1), blockArgs(f, fallback + 2), ref);
}

// The type and the stored form must agree before a value is scored, so a string-typed null matches
// no branch. Floats are turned into integers first and scored like them. An error from the scoring
// functions fails the call.
Outcome scoreCallV2(BlockExecutor& e, const Function& f, uint64_t ref) {
  if (f.Args.size() != 1) {
    return Outcome::Fail(
        fmt::format("Called `score` with {} arguments, expected one", f.Args.size()));
  }
  Arg a = resolveFirst(e, f, ref);
  if (!a.ok()) return a.out;
  const types::RawData& v = *a.out.value;
  kyt::Result<std::string> bytes = std::string();
  if (const int64_t* n = v.Value.If<int64_t>(); n && v.Type.Is(types::kInt)) {
    bytes = types::scoreVector(*n);
  } else if (const double* d = v.Value.If<double>(); d && v.Type.Is(types::kFloat)) {
    bytes = types::scoreVector(types::FloatToInt64(*d));
  } else if (const std::string* s = v.Value.If<std::string>(); s && v.Type.Is(types::kString)) {
    bytes = types::scoreString(*s);
  }
  if (!bytes) return Outcome::Fail(bytes.error());
  return Outcome::Of(types::ScoreData(std::move(*bytes)));
}

Outcome typeofCallV2(BlockExecutor& e, const Function& f, uint64_t ref) {
  if (f.Args.size() != 1) {
    return Outcome::Fail(
        fmt::format("Called `typeof` with {} arguments, expected one", f.Args.size()));
  }
  Arg a = resolveFirst(e, f, ref);
  if (!a.ok()) return a.out;
  // The label is that of the resolved value, so a ref to a string gives the string's label and not
  // that of a ref.
  return Outcome::Of(types::StringData(a.out.value->Type.Label()));
}

Outcome blockV2(BlockExecutor&, const Function& f, uint64_t) {
  // A global block call has no meaning yet; the step fails instead of stopping the process.
  if (f.Args.size() == 1) return Outcome::Fail("NOT YET BLOCK CALL");
  return Outcome::Fail(fmt::format("Called block with {} arguments, expected 1", f.Args.size()));
}

// Only the first argument counts; its value, wait or error becomes the step's own outcome.
Outcome returnCallV2(BlockExecutor& e, const Function& f, uint64_t ref) {
  if (f.Args.empty()) return Outcome::Of(types::SharedNull());
  return e.resolveValue(at(f, 0), ref);
}

// The count must be odd: one ref, then name/value pairs. Three arguments leave one pair after
// subspan(1). Zero is even and is refused too, which makes reading argument 0 below valid. That
// ref is only checked for being one and is not resolved.
Outcome globalCreateResource(BlockExecutor& e, const Function& f, uint64_t ref) {
  if (f.Args.size() % 2 == 0) {
    return Outcome::Fail("called `createResource` with invalid number of arguments");
  }
  if (!types::RefV2(at(f, 0)).second) {
    return Outcome::Fail("called `createResource` with invalid arguments: expected ref");
  }
  // The resource's name comes from the function's declared type, not from an argument. Any other
  // type there means malformed code, which stops with a panic instead of failing the step.
  Type t(f.Type);
  if (!t.IsResource()) throw kyt::Panic("cannot determine type name of " + t.Label());
  return e.createResource(t.ResourceName(), argsOf(f).subspan(1), ref);
}

// ---- conversions
// ----------------------------------------------------------------------------------

// One conversion: each host value form maps to a result, or to null when the form is not listed.
template <RawDataPtr (*Convert)(const HostValue&)>
Outcome conversion(BlockExecutor& e, const Function& f, uint64_t ref, const char* name) {
  if (f.Args.size() != 1) {
    return Outcome::Fail(
        fmt::format("Called `{}` with {} arguments, expected one", name, f.Args.size()));
  }
  Arg a = resolveFirst(e, f, ref);
  if (!a.ok()) return a.out;
  // Convert sees the stored value without its type. A typed null matches none of the listed forms,
  // so converting it gives a plain null and not a failure.
  RawDataPtr out = Convert(a.out.value->Value);
  if (!out) return Outcome::Of(types::SharedNull());
  // A text that does not read as a number fails the call with the reader's error.
  if (out->Error && out->Value.IsNone()) return Outcome::Fail(*out->Error);
  return Outcome::Of(out);
}

template <RawDataPtr (*Make)(std::string)>
RawDataPtr toText(const HostValue& v) {
  // Make decides the result's type, which lets string and regex share these rules. Floats are
  // written with two fixed decimals.
  if (const bool* b = v.If<bool>()) return Make(*b ? "true" : "false");
  if (const int64_t* n = v.If<int64_t>()) return Make(std::to_string(*n));
  if (const double* d = v.If<double>()) return Make(types::FixedDecimals(*d, 2));
  if (const std::string* s = v.If<std::string>()) return Make(*s);
  return nullptr;
}

RawDataPtr toInt(const HostValue& v) {
  if (const bool* b = v.If<bool>()) return types::IntData(*b ? 1 : 0);
  if (const int64_t* n = v.If<int64_t>()) return types::IntData(*n);
  if (const double* d = v.If<double>()) return types::IntData(types::FloatToInt64(*d));
  if (const std::string* s = v.If<std::string>()) {
    auto n = types::ParseInt64(*s);
    // The error travels as data without a value, the form that conversion turns into a failed
    // call; toFloat does the same.
    if (!n) return types::ErrorData(types::Int, n.error());
    return types::IntData(*n);
  }
  return nullptr;
}

RawDataPtr toFloat(const HostValue& v) {
  if (const bool* b = v.If<bool>()) return types::FloatData(*b ? 1.0 : 0.0);
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (const int64_t* n = v.If<int64_t>()) return types::FloatData(static_cast<double>(*n));
  if (const double* d = v.If<double>()) return types::FloatData(*d);
  if (const std::string* s = v.If<std::string>()) {
    auto d = types::ParseFloat64(*s);
    if (!d) return types::ErrorData(types::Float, d.error());
    return types::FloatData(*d);
  }
  return nullptr;
}

RawDataPtr toBool(const HostValue& v) {
  if (const bool* b = v.If<bool>()) return types::BoolData(*b);
  if (const int64_t* n = v.If<int64_t>()) return types::BoolData(*n != 0);
  if (const double* d = v.If<double>()) return types::BoolData(*d != 0);
  // Only the exact text "true" gives true; "True", "1" and other non-empty texts give false. This
  // is separate from the truthiness test used by if and switch.
  if (const std::string* s = v.If<std::string>()) return types::BoolData(*s == "true");
  return nullptr;
}

// Nothing is rebuilt: scalars, maps and lists keep their stored form and are only given the dict
// type.
RawDataPtr toDict(const HostValue& v) {
  if (v.Is<bool>() || v.Is<int64_t>() || v.Is<double>() || v.Is<std::string>() ||
      v.Is<types::StringMapPtr>() || v.Is<types::ListPtr>()) {
    return types::DictData(v);
  }
  return nullptr;
}

Outcome stringCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  return conversion<toText<types::StringData>>(e, f, ref, "string");
}
Outcome regexCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  // The table lists this handler as "$regex", while its argument count message says "regex".
  return conversion<toText<types::RegexData>>(e, f, ref, "regex");
}
Outcome intCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  return conversion<toInt>(e, f, ref, "int");
}
Outcome floatCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  return conversion<toFloat>(e, f, ref, "float");
}
Outcome boolCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  return conversion<toBool>(e, f, ref, "bool");
}
Outcome dictCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  return conversion<toDict>(e, f, ref, "dict");
}

}  // namespace

// The table is built on the first call, which the language makes thread-safe, and is constant
// afterwards, so lookups need no lock.
const GlobalFunctionTable& globalFunctionTable() {
  static const GlobalFunctionTable table = {
      {"expect", expectV2},     {"if", ifCallV2},
      {"switch", switchCallV2}, {"score", scoreCallV2},
      {"typeof", typeofCallV2}, {"{}", blockV2},
      {"return", returnCallV2}, {"createResource", globalCreateResource},
      {"string", stringCall},   {"$regex", regexCall},
      {"float", floatCall},     {"int", intCall},
      {"bool", boolCall},       {"dict", dictCall},
      {"version", versionCall}, {"semver", versionCall},
      {"ip", ipCall},
  };
  return table;
}

// The pointer leads into the static table and stays valid for the rest of the program's normal
// run, so callers may keep it. An unknown name gives null.
const HandleFunctionV2* GlobalFunction(const std::string& name) {
  const GlobalFunctionTable& table = globalFunctionTable();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace kyt::llx
