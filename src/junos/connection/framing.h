// NETCONF message framing over one byte stream: end-of-message (base 1.0) and chunked (base 1.1).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::junos {

enum class Framing { kEndOfMessage, kChunked };

inline constexpr std::string_view kEndOfMessageMarker = "]]>]]>";

// The message framed for sending; chunked framing sends it as one chunk.
std::string Frame(Framing framing, std::string_view message);

// Cuts framed messages out of the bytes of a stream as they arrive. Bytes after a complete
// message stay for the next one. A message is handed over in the buffer it was gathered in, so
// a large reply is held once.
class FrameReader {
 public:
  explicit FrameReader(Framing framing = Framing::kEndOfMessage,
                       std::size_t max_message = std::numeric_limits<std::size_t>::max())
      : framing_(framing), max_message_(max_message) {}

  void SetFraming(Framing framing) { framing_ = framing; }
  Framing framing() const { return framing_; }

  void Feed(std::string_view bytes) { buf_.append(bytes); }
  // Feeds what `read` appends to the buffer it is handed, read there in place; what `read`
  // returns.
  template <class Read>
  auto FeedFrom(Read&& read) {
    return read(buf_);
  }

  // A complete message when one is there, nothing while more bytes are needed, or a framing error
  // (after which the stream cannot be trusted). A message longer than the maximum is an error as
  // soon as that is known, before the rest of it arrives.
  Result<std::optional<std::string>> Next();

  // True when bytes of an unfinished message are held.
  bool Partial() const { return pos_ < buf_.size() || !msg_.empty() || in_chunk_; }

 private:
  Result<std::optional<std::string>> NextEndOfMessage();
  Result<std::optional<std::string>> NextChunked();
  void Compact();
  Error TooLarge() const;

  Framing framing_;
  std::size_t max_message_;
  std::string buf_;
  std::size_t pos_ = 0;   // first unread byte of buf_
  std::size_t scan_ = 0;  // end-of-message search resumes here
  std::string msg_;       // chunks joined so far
  bool in_chunk_ = false;
  std::size_t chunk_left_ = 0;  // bytes of the current chunk still to come
};

}  // namespace kyt::junos
