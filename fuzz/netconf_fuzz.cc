// Arbitrary device bytes through both framings, split at every position the input chooses, then
// through the UTF-8 repair and the hello and reply decoding: the first message read as a hello,
// as a session reads it, and every message as a reply, with and without a request awaited.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "junos/connection/framing.h"
#include "junos/connection/messages.h"
#include "utils/strings.h"

using kyt::junos::FrameReader;
using kyt::junos::Framing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Framing framing = (data[0] & 1) != 0 ? Framing::kChunked : Framing::kEndOfMessage;
  std::size_t piece = 1 + data[1] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  FrameReader reader(framing);
  bool first = true;
  for (std::size_t i = 0; i < in.size(); i += piece) {
    reader.Feed(in.substr(i, piece));
    for (;;) {
      auto m = reader.Next();
      if (!m) return 0;  // framing error: the stream is done
      if (!*m) break;
      if (first) (void)kyt::junos::ParseHello(**m);
      first = false;
      std::string message = **m;
      kyt::ReplaceInvalidUtf8(message);
      if (!kyt::IsValidUtf8(message)) __builtin_trap();
      // A reply taken for a request is the reply taken without one; the checks below go on with
      // the latter.
      auto awaited = kyt::junos::ParseReply(message, "m-1");
      auto r = kyt::junos::ParseReply(std::move(message));
      if (awaited && (!r || r->wrapped != awaited->wrapped)) __builtin_trap();
      if (r) {
        if (r->has_data_element &&
            (r->content_begin > r->content_end || r->content_end > r->data().size())) {
          __builtin_trap();
        }
        if (!r->wrapped.starts_with("<rpc-reply>") || !r->wrapped.ends_with("</rpc-reply>")) {
          __builtin_trap();
        }
        // The in-place unwrapping agrees with a copy, and the namespace scanner with its pattern.
        std::string want =
            "<rpc-reply>" +
            std::string(r->has_data_element
                            ? r->data().substr(r->content_begin, r->content_end - r->content_begin)
                            : r->data()) +
            "</rpc-reply>";
        std::string got = kyt::junos::ConfigData(std::move(*r));
        if (got != want) __builtin_trap();
        static const re2::RE2 pattern(R"re(\s+xmlns="[^"]*")re");
        kyt::junos::StripDefaultNamespaces(got);
        re2::RE2::GlobalReplace(&want, pattern, "");
        if (got != want) __builtin_trap();
      }
    }
  }
  return 0;
}
