/*
 * Frames outgoing NETCONF messages and cuts incoming bytes back into messages. Bytes gather in
 * buf_, and each Next tries to take one message from pos_ on, by marker search or by chunk
 * headers, as the current framing says. When bytes run short, both readers leave their progress in
 * the members, and the next call goes on from there.
 */
#include "junos/connection/framing.h"

#include <fmt/format.h>

namespace kyt::junos {

std::string Frame(Framing framing, std::string_view message) {
  if (framing == Framing::kEndOfMessage) {
    std::string out;
    out.reserve(message.size() + kEndOfMessageMarker.size());
    out.append(message).append(kEndOfMessageMarker);
    return out;
  }
  // The size counts bytes: "abc" is sent as "\n#3\nabc\n##\n".
  std::string out = fmt::format("\n#{}\n", message.size());
  out.append(message).append("\n##\n");
  return out;
}

void FrameReader::Compact() {
  // Drop consumed bytes once they dominate, so a long session does not keep its history.
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ > (1u << 20))) {
    buf_.erase(0, pos_);
    // scan_ is an offset into buf_ just as pos_ is, so it moves back with the erased bytes.
    scan_ = scan_ > pos_ ? scan_ - pos_ : 0;
    pos_ = 0;
  }
}

Result<std::optional<std::string>> FrameReader::Next() {
  auto r = framing_ == Framing::kEndOfMessage ? NextEndOfMessage() : NextChunked();
  Compact();
  return r;
}

Error FrameReader::TooLarge() const {
  return Errorf("message larger than the maximum message size of {} bytes", max_message_);
}

Result<std::optional<std::string>> FrameReader::NextEndOfMessage() {
  std::size_t from = std::max(scan_, pos_);
  std::size_t at = buf_.find(kEndOfMessageMarker, from);
  if (at == std::string::npos) {
    // The marker may straddle this read and the next.
    std::size_t keep = kEndOfMessageMarker.size() - 1;
    // The last five bytes may be the marker's start and do not count yet: with a maximum of 100,
    // 105 unread bytes pass and 106 fail.
    if (buf_.size() - pos_ > keep && buf_.size() - pos_ - keep > max_message_) {
      return Fail(TooLarge());
    }
    // With 20 unread bytes from offset 0 the next search starts at 15, the first place where a
    // marker can still be completed.
    scan_ = buf_.size() > pos_ + keep ? buf_.size() - keep : pos_;
    return std::nullopt;
  }
  if (at - pos_ > max_message_) return Fail(TooLarge());
  // The message leaves in the buffer it grew in; only the few bytes after it are copied.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    at -= pos_;
  }
  std::string rest = buf_.substr(at + kEndOfMessageMarker.size());
  std::string msg = std::move(buf_);
  msg.resize(at);
  buf_ = std::move(rest);
  pos_ = 0;
  scan_ = 0;
  return msg;
}

// Chunk headers are "\n#" size "\n" with size 1..4294967295 and no leading zero; "\n##\n" ends
// the message.
Result<std::optional<std::string>> FrameReader::NextChunked() {
  constexpr std::size_t kMaxChunk = 4294967295u;
  for (;;) {
    if (in_chunk_) {
      std::size_t n = std::min(chunk_left_, buf_.size() - pos_);
      msg_.append(buf_, pos_, n);
      pos_ += n;
      chunk_left_ -= n;
      if (chunk_left_ > 0) return std::nullopt;
      in_chunk_ = false;
    }
    std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
    if (rest.size() < 3) {
      if (!std::string_view("\n##").starts_with(rest)) {
        if (rest.size() >= 1 && rest[0] != '\n') return Fail("bad chunk header");
        if (rest.size() >= 2 && rest[1] != '#') return Fail("bad chunk header");
      }
      return std::nullopt;
    }
    if (rest[0] != '\n' || rest[1] != '#') return Fail("bad chunk header");
    if (rest[2] == '#') {
      if (rest.size() < 4) return std::nullopt;
      if (rest[3] != '\n') return Fail("bad chunk header");
      if (msg_.empty()) return Fail("bad chunk header: message without chunks");
      pos_ += 4;
      std::string msg = std::move(msg_);
      // A moved-from string may hold anything; Partial and the check for a message without chunks
      // need it empty.
      msg_.clear();
      return msg;
    }
    if (rest[2] < '1' || rest[2] > '9') return Fail("bad chunk header");
    std::size_t size = 0;
    std::size_t i = 2;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      size = size * 10 + static_cast<std::size_t>(rest[i] - '0');
      if (size > kMaxChunk) return Fail("bad chunk header: chunk size too large");
    }
    // More digits may follow, so nothing is consumed and the header is read again from its start.
    if (i == rest.size()) return std::nullopt;
    if (rest[i] != '\n') return Fail("bad chunk header");
    // Each chunk passes this check before it is gathered, so msg_ never exceeds the maximum and
    // the subtraction cannot wrap.
    if (size > max_message_ - msg_.size()) return Fail(TooLarge());
    pos_ += i + 1;
    in_chunk_ = true;
    chunk_left_ = size;
  }
}

}  // namespace kyt::junos
