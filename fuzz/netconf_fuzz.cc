// Arbitrary device bytes through both framings, split at every position the input chooses, then
// through the hello and reply decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "junos/connection/framing.h"
#include "junos/connection/messages.h"

using kyt::junos::FrameReader;
using kyt::junos::Framing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Framing framing = (data[0] & 1) != 0 ? Framing::kChunked : Framing::kEndOfMessage;
  std::size_t piece = 1 + data[1] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  FrameReader reader(framing);
  for (std::size_t i = 0; i < in.size(); i += piece) {
    reader.Feed(in.substr(i, piece));
    for (;;) {
      auto m = reader.Next();
      if (!m) return 0;  // framing error: the stream is done
      if (!*m) break;
      (void)kyt::junos::ParseHello(**m);
      if (auto r = kyt::junos::ParseReply(**m); r) {
        if (r->has_wrapper &&
            (r->wrapped_begin > r->wrapped_end || r->wrapped_end > r->data.size())) {
          __builtin_trap();
        }
        // The namespace scanner must agree with its pattern.
        static const re2::RE2 pattern(R"re(\s+xmlns="[^"]*")re");
        std::string got = kyt::junos::ConfigData(*r);
        std::string want = got;
        kyt::junos::StripDefaultNamespaces(got);
        re2::RE2::GlobalReplace(&want, pattern, "");
        if (got != want) __builtin_trap();
      }
    }
  }
  return 0;
}
