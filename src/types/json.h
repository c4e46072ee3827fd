// JSON forms of in-memory values: the presentation form (written only; failures become an error
// object) and the envelope form {"type","value"} / {"error"} that reads back.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "llx/llx.kyt.h"
#include "types/value.h"

namespace kyt::types {

std::string JSON(const RawData& d, const std::string& checksum, const llx::CodeBundle* bundle);
// "label":value, one object member.
std::string JSONfield(const RawData& d, const std::string& checksum, const llx::CodeBundle* bundle);
std::string JSONerror(const kyt::Error& err);
// `depth` is the nesting level of `v` within the value being written.
kyt::Status rawDataJSON(const Type& t, const HostValue& v, const std::string& checksum,
                        const llx::CodeBundle* bundle, std::string& buf, int depth = 0);

// The standard encoding of a host value.
kyt::Status standardJSON(const HostValue& v, std::string& buf, int depth = 0);

kyt::Result<std::string> MarshalJSON(const RawData& d);
kyt::Result<RawDataPtr> UnmarshalJSON(std::string_view json);

// The keys of a text-keyed map in ascending byte order.
template <class M>
std::vector<std::string> Keys(const M& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace kyt::types
