// Version values: a text read as a semantic version, as an epoch form ("2:1.0", "1!2.0": a
// number and ":" or "!" before a semantic version), or left as text; their order, the operators
// between versions and texts, the methods epoch and inRange, and the global version().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "llx/handler.h"
#include "llx/scalar/builtin_arithmetic.h"
#include "semver/version.h"

namespace kyt::llx {

struct Version {
  enum Kind : uint8_t { kUnparsed = 1, kSemver = 2, kEpochColon = 3, kEpochBang = 4 };

  std::optional<semver::Version> semver;
  std::string text;  // the whole input
  Kind kind = kUnparsed;
  int32_t epoch = 0;

  // Epochs first, then semantic-version precedence when both have one, else the texts bytewise.
  int Compare(const Version& other) const;
};

Version NewVersion(std::string_view text);

struct EpochForm {
  std::optional<semver::Version> semver;
  int32_t epoch = 0;
  Version::Kind kind = Version::kUnparsed;
};
EpochForm parseEpoch(std::string_view text);

// The operators between versions, under nonNilDataOpV2 (a null on either side gives false). The
// operands are texts (a dict operand holds one); anything else answers a bool carrying the reason
// instead of a verdict. versionsEqual<true> is == and versionsEqual<false> != of the texts as
// they are; versionOrder<Order::kLT>(l, r) asks whether l < r as versions.
template <bool Equal>
types::RawDataPtr versionsEqual(const types::HostValue& l, const types::HostValue& r);
template <Order O>
types::RawDataPtr versionOrder(const types::HostValue& l, const types::HostValue& r);

Outcome versionEpoch(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// Bounds are constraints; one that starts with neither ">" nor "<" gets ">= " (the first) or
// "<= " (the others) in front.
Outcome versionInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// The global version() and semver(): a text, then optional maps whose "type" entry names the
// kinds accepted ("all", "debian", "python", "semver").
Outcome versionCall(BlockExecutor& e, const Function& f, uint64_t ref);

}  // namespace kyt::llx
