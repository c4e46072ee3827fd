// Arbitrary text as a URL: parsed, redacted and scrubbed; percent-encoding read back. A parsed
// URL's redacted form must parse again to the same parts without credentials.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/url.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kyt::http;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = ParseUrl(text)) {
    std::string redacted = url->Redacted();
    auto again = ParseUrl(redacted);
    check(again.has_value());
    check(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
          again->path == url->path);
    check(again->user.empty() && again->password.empty() && again->query.empty());
    check(Redact(text) == redacted);
  } else {
    check(Redact(text) == "<invalid URL>");
  }
  (void)ScrubUserInfo(text);
  auto decoded = PercentDecode(PercentEncode(text));
  check(decoded.has_value() && *decoded == text);
  if (auto segment = PathSegment(text)) {
    auto back = PercentDecode(*segment);
    check(back.has_value() && *back == text);
  }
  (void)EncodePath(text);
  (void)PercentDecode(text);
  return 0;
}
