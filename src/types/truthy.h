// Judgements of in-memory values (truthiness, success, score number) and the rewriting of block
// results into data keyed by display labels.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "llx/llx.kyt.h"
#include "types/value.h"

namespace kyt::types {

// Each judgement answers (answer, ok); ok false means the kind has no such answer.
std::pair<bool, bool> IsTruthy(const RawData& d);
std::pair<bool, bool> IsSuccess(const RawData& d);
std::pair<int64_t, bool> ScoreOf(const RawData& d);

std::pair<bool, bool> isTruthy(const HostValue& v, const Type& t);
std::pair<bool, bool> isSuccess(const HostValue& v, const Type& t);

// Display label of a data point: "<unknown>" without a bundle, the checksum itself when the bundle
// has no labels.
std::string label(const std::string& checksum, const llx::CodeBundle* bundle);

kyt::Result<RawDataPtr> Dereference(const RawDataPtr& d, const std::string& checksum,
                                    const llx::CodeBundle* bundle);

}  // namespace kyt::types
