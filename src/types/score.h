// Score bytes: a simple score (kind 0, then the number) or a CVSS v3 base vector (kind 1, then
// eight metric codes). Readers never read past the bytes or the weight tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::types {

kyt::Result<std::string> scoreVector(int64_t n);
// Vectors beginning "CVSS:3.0/" or "CVSS:3.1/" with the base metrics in canonical order.
kyt::Result<std::string> scoreString(std::string_view text);
// The metric letters of a full vector text (prefix included) into the 9 score bytes.
kyt::Result<std::string> cvssv3vector(std::string_view text);
// The CVSS v3 base score; none for bytes that are not 9 bytes or hold codes beyond the tables.
std::optional<double> cvssv3score(std::string_view bytes);
kyt::Result<int64_t> scoreValue(std::string_view bytes);
std::string ScoreString(std::string_view bytes);

}  // namespace kyt::types
