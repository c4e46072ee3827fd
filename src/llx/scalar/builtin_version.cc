/*
 * Reads texts as versions and compares, range-checks and validates them. NewVersion is the one
 * entry to parsing: ordering, epoch, inRange and version() all go through it, while == and != look
 * at the raw texts. Version values hold only their text, so each operation parses it afresh and no
 * parsed state is shared between calls.
 */
#include "llx/scalar/builtin_version.h"

#include <fmt/format.h>

#include "llx/executor.h"
#include "llx/wrappers.h"
#include "semver/constraint.h"
#include "types/convert.h"
#include "types/unicode.h"
#include "utils/strings.h"

namespace kyt::llx {
namespace {

using types::HostValue;
using types::RawData;

int sign(int64_t n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

// The operands of the version rows are texts (a dict operand holds one); anything else answers
// a bool carrying the reason instead of a verdict.
template <bool (*Verdict)(std::string_view, std::string_view)>
RawDataPtr onTexts(const HostValue& l, const HostValue& r) {
  const std::string* a = l.If<std::string>();
  const std::string* b = r.If<std::string>();
  if (a == nullptr || b == nullptr) {
    // When neither operand is a text, the message names the left one.
    const HostValue& other = a == nullptr ? l : r;
    return types::ErrorData(
        types::Bool,
        kyt::Error::New("cannot compare versions: expected a text, got " + other.FormName()));
  }
  return types::BoolData(Verdict(*a, *b));
}

int order(std::string_view a, std::string_view b) { return NewVersion(a).Compare(NewVersion(b)); }
template <bool Equal>
bool textsEqual(std::string_view a, std::string_view b) {
  // Nothing is parsed here: texts that differ in any byte are unequal, whatever Compare says of
  // them.
  return (a == b) == Equal;
}
template <Order O>
bool inOrder(std::string_view a, std::string_view b) {
  // Compare's sign is tested against 0, so kLT holds exactly when the result is negative.
  return ordered<O>(order(a, b), 0);
}

const std::string* boundText(const RawDataPtr& bound) { return bound->Value.If<std::string>(); }

Outcome notAText(const char* method, const RawDataPtr& bound) {
  return Outcome::Fail(
      fmt::format("`{}` needs a version text, got {}", method, bound->Value.FormName()));
}

}  // namespace

// For "2:1.0" the scan stops at index 1, the separator, and "1.0" must then parse as a semantic
// version. Any failure returns the default form: no semantic version, epoch 0, kUnparsed.
EpochForm parseEpoch(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // The length test comes before the indexing, so a text made up of digits alone is turned away
  // without reading past its end.
  if (digits == 0 || digits >= text.size() || (text[digits] != ':' && text[digits] != '!')) {
    return {};
  }
  auto v = semver::Parse(text.substr(digits + 1));
  if (!v) return {};
  auto n = semver::detail::Number(text.substr(0, digits));
  // The bound keeps the narrowing to int32_t below lossless.
  if (!n || *n > INT32_MAX) return {};
  return {std::move(v), static_cast<int32_t>(*n),
          text[digits] == ':' ? Version::kEpochColon : Version::kEpochBang};
}

// Never fails. A plain semantic version is tried first; otherwise the epoch form is copied in
// unconditionally, which is fine for a text that has none because its defaults equal those of an
// unparsed version.
Version NewVersion(std::string_view text) {
  Version v;
  v.text = std::string(text);
  if (auto s = semver::Parse(text)) {
    v.semver = std::move(s);
    v.kind = Version::kSemver;
    return v;
  }
  EpochForm e = parseEpoch(text);
  v.semver = std::move(e.semver);
  v.epoch = e.epoch;
  v.kind = e.kind;
  return v;
}

int Version::Compare(const Version& other) const {
  // A version without an epoch counts as epoch 0, so "1:1.0" orders after "9.0". Widening to 64
  // bits keeps the subtraction from overflowing.
  if (epoch != other.epoch) return sign(int64_t{epoch} - other.epoch);
  if (semver && other.semver) return semver::Compare(*semver, *other.semver);
  // One side without a semantic version is enough to fall back to bytes, where "a10" sorts before
  // "a9".
  return sign(text.compare(other.text));
}

template <bool Equal>
RawDataPtr versionsEqual(const HostValue& l, const HostValue& r) {
  return onTexts<textsEqual<Equal>>(l, r);
}
// The template bodies live in this source file, so other units can link only against the
// instantiations listed here; a new operator needs its own line.
template RawDataPtr versionsEqual<true>(const HostValue&, const HostValue&);
template RawDataPtr versionsEqual<false>(const HostValue&, const HostValue&);

template <Order O>
RawDataPtr versionOrder(const HostValue& l, const HostValue& r) {
  return onTexts<inOrder<O>>(l, r);
}
template RawDataPtr versionOrder<Order::kLT>(const HostValue&, const HostValue&);
template RawDataPtr versionOrder<Order::kLTE>(const HostValue&, const HostValue&);
template RawDataPtr versionOrder<Order::kGT>(const HostValue&, const HostValue&);
template RawDataPtr versionOrder<Order::kGTE>(const HostValue&, const HostValue&);

Outcome versionEpoch(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  // A null version gives a null int that still carries the bound value's error.
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(types::Int, {}, bound->Error));
  const std::string* text = boundText(bound);
  if (text == nullptr) return notAText("epoch", bound);
  return Outcome::Of(types::IntData(NewVersion(*text).epoch));
}

// Resolves and normalizes all bounds first, then parses the version, then checks the bounds in
// order. A bad argument is therefore reported before an unsupported version. Without arguments, a
// supported version is in range.
Outcome versionInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk,
                       uint64_t ref) {
  if (bound->Value.IsNone()) return Outcome::Of(types::NewData(types::Bool, {}, bound->Error));
  const std::string* text = boundText(bound);
  if (text == nullptr) return notAText("inRange", bound);
  size_t n = chunk.Function ? chunk.Function->Args.size() : 0;
  std::vector<std::string> constraints;
  constraints.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    wrap::Right arg = wrap::resolveArgument(e, chunk, i, ref);
    // An argument that is not ready to use ends the call with the outcome the resolver prepared
    // for it.
    if (!arg.ok()) return arg.handOn;
    const std::string* b = arg.value->Value.If<std::string>();
    if (b == nullptr) {
      return Outcome::Fail("incorrect type for argument in `inRange` call (expected string)");
    }
    // Stripping first lets a bound with leading blanks still be recognized by its operator.
    std::string_view t = StripAsciiWhitespace(*b);
    if (t.starts_with('>') || t.starts_with('<')) {
      constraints.emplace_back(t);
    } else {
      // Bounds "1.0" and "2.0" become ">= 1.0" and "<= 2.0"; a third plain bound is another upper
      // limit.
      constraints.push_back((i == 0 ? ">= " : "<= ") + std::string(t));
    }
  }
  Version v = NewVersion(*text);
  if (!v.semver) {
    return Outcome::Fail("inRange is only supported on comparable versions (semver or similar)");
  }
  // Check sees only the semantic version, so a nonzero epoch would be silently ignored. "0:1.0"
  // passes and is checked as 1.0.
  if (v.epoch != 0) {
    return Outcome::Fail(
        "inRange is only supported on comparable versions (epoch doesn't work yet)");
  }
  for (const std::string& c : constraints) {
    auto parsed = semver::Constraints::Parse(c);
    if (!parsed) {
      return Outcome::Fail("inRange was called with an invalid constraint: '" + c + "'");
    }
    // The first bound that does not hold decides, so later ones are not parsed and an invalid one
    // among them goes unreported.
    if (!parsed->Check(*v.semver)) return Outcome::Of(types::SharedFalse());
  }
  return Outcome::Of(types::SharedTrue());
}

Outcome versionCall(BlockExecutor& e, const Function& f, uint64_t ref) {
  if (f.Args.empty() || !f.Args[0]) {
    return Outcome::Fail("called `version` with no arguments, expected one");
  }
  Outcome first = e.resolveValue(*f.Args[0], ref);
  // An outcome that stops or has no value yet goes back to the caller unchanged.
  if (first.Stops() || !first.value) return first;
  const std::string* text = first.value->Value.If<std::string>();
  if (text == nullptr) {
    return Outcome::Fail("called `version` with unsupported type (expected string)");
  }
  Version v = NewVersion(*text);
  for (size_t i = 1; i < f.Args.size(); ++i) {
    const Primitive* p = f.Args[i].get();
    // Options must be map primitives written in the call; unlike the first argument they are not
    // passed to resolveValue.
    if (p == nullptr || types::Type(p->Type).KindByte() != types::kMapLike) {
      return Outcome::Fail("called `version` with unknown argument, expected one string");
    }
    for (const auto& [key, entry] : p->Map) {
      // Other keys are ignored without an error.
      if (key != "type") continue;
      RawDataPtr option = types::RawDataOf(entry.get());
      const std::string* name = option ? option->Value.If<std::string>() : nullptr;
      if (name == nullptr) return Outcome::Fail("unsupported `type` value in `version` call");
      std::string lower = types::MapCase(*name, types::Case::kLower);
      bool accepted = false;
      // Stays null only for "all", which accepts even unparsed texts and so never reaches the
      // message.
      const char* rejection = nullptr;
      if (lower == "all") {
        accepted = true;
      } else if (lower == "debian") {
        // A version without an epoch is fine for both debian and python; only the separator tells
        // them apart, so "1!2.0" is rejected here and accepted as python.
        accepted = v.kind == Version::kSemver || v.kind == Version::kEpochColon;
        rejection = "is not a debian version";
      } else if (lower == "python") {
        accepted = v.kind == Version::kSemver || v.kind == Version::kEpochBang;
        rejection = "is not a python version";
      } else if (lower == "semver") {
        accepted = v.kind == Version::kSemver;
        rejection = "is not a semantic version";
      } else {
        return Outcome::Fail("unsupported `type=" + *name + "` in `version` call");
      }
      if (!accepted) {
        // A rejected version is a value with an error, not a failed call: the text stays available
        // beside the reason. The first rejecting option ends the loop.
        return Outcome::Of(types::NewData(types::Version, *text,
                                          kyt::Error::New("version '" + *text + "' " + rejection)));
      }
    }
  }
  // The parsed form served only the option checks; without options, any text becomes a version.
  return Outcome::Of(types::VersionData(*text));
}

}  // namespace kyt::llx
