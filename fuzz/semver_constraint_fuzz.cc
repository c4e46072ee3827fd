// Arbitrary text as a version constraint, then versions checked against it: the text up to the
// first NUL is the constraint, each NUL-separated part after it a version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "semver/constraint.h"
#include "semver/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kyt::semver;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t nul = bytes.find('\0');
  auto constraints = Constraints::Parse(bytes.substr(0, nul));
  if (!constraints) return 0;
  static const std::string_view kVersions[] = {"0.0.0", "1.2.3", "1.5.0-rc1", "2.0.0",
                                               "9223372036854775807.0.0"};
  for (std::string_view text : kVersions) {
    if (auto v = Parse(text)) (void)constraints->Check(*v);
  }
  while (nul != std::string_view::npos) {
    bytes.remove_prefix(nul + 1);
    nul = bytes.find('\0');
    if (auto v = Parse(bytes.substr(0, nul))) (void)constraints->Check(*v);
  }
  return 0;
}
