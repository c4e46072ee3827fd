// Plain-text forms of values: the joined-list text of one host value, the debugging text of a
// value, labels of constants of compiled code and duration texts.
#pragma once

#include <string>

#include "llx/llx.kyt.h"
#include "types/timex.h"
#include "types/value.h"

namespace kyt::types {

std::string StringifyValue(const HostValue& v, const Type& t);
// "1 days 2 hours 3 minutes 4 seconds"; parts that are zero are left out.
std::string TimeToDurationString(const timex::Time& t);
std::string rawDataString(const Type& t, const HostValue& v);
std::string dictRawDataString(const HostValue& v);
// The detailed notation of a host value: its form followed by its contents.
std::string DebugString(const HostValue& v);

std::string LabelV1(const llx::Primitive& p, const llx::CodeV1* code = nullptr);
std::string LabelV2(const llx::Primitive& p, const llx::CodeV2* code = nullptr);

}  // namespace kyt::types
