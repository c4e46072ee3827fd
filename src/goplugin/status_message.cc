/*
 * Measures a status message in its percent-encoded form and cuts one that exceeds the limit,
 * keeping its code and details.
 */
#include "goplugin/status_message.h"

#include "utils/strings.h"

namespace kyt::goplugin {

std::size_t EncodedStatusSize(std::string_view message) {
  std::size_t n = 0;
  for (char c : message) {
    auto b = static_cast<unsigned char>(c);
    n += b >= 0x20 && b <= 0x7E && b != '%' ? 1 : 3;
  }
  return n;
}

grpc::Status BoundedStatus(const grpc::Status& status) {
  const std::string& message = status.error_message();
  // A byte takes at most three, so up to 1333 bytes (3999 encoded) pass without counting.
  if (message.size() * 3 <= kStatusMessageMax || EncodedStatusSize(message) <= kStatusMessageMax) {
    return status;
  }
  std::string cut = message;
  CutText(cut, kStatusMessageMax, EncodedStatusSize);
  return grpc::Status(status.error_code(), cut, status.error_details());
}

}  // namespace kyt::goplugin
