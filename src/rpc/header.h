// HTTP header sets as the request plug-ins hand them out: canonical names to lists of values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kyt::rpc {

// "x-request-ID" -> "X-Request-Id": first letter and every letter after a hyphen upper case, the
// rest lower case. A name holding a byte that no header name may hold is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

class Header {
 public:
  // Replaces any values the name had.
  void Set(std::string_view name, std::string value);
  // The first value, or empty text.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Canonical names in ascending order.
  const std::map<std::string, std::vector<std::string>>& Entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  bool operator==(const Header&) const = default;

 private:
  std::map<std::string, std::vector<std::string>> entries_;
};

}  // namespace kyt::rpc
