/*
 * Renders the checksum as base64 text, taking the sum's bytes by shifts, low byte first.
 */
#include "types/fast.h"

#include "utils/strings.h"

namespace kyt::types {

std::string Fast::String() const {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((sum_ >> (8 * i)) & 0xFF);
  return EncodeBase64(bytes);
}

}  // namespace kyt::types
