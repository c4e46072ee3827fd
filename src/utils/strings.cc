#include "utils/strings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace kyt {

namespace {

// Length of the well-formed sequence at `at` (1 to 4), or 0 when the bytes there are not one;
// `*subpart` is then the length of the maximal subpart to replace (at least 1).
std::size_t SequenceAt(std::string_view s, std::size_t at, std::size_t* subpart) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(at);
  *subpart = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (at + i >= s.size()) return 0;
    std::uint8_t b = byte(at + i);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    *subpart = i + 1;
  }
  return len;
}

std::uint32_t CodePoint(std::string_view s, std::size_t at, std::size_t len) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + i]));
  };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool NeedsEscape(std::uint32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t subpart = 0;
    std::size_t len = SequenceAt(text, i, &subpart);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
      ++i;
      continue;
    }
    std::uint32_t c = CodePoint(text, i, len);
    if (!NeedsEscape(c)) {
      out.append(text, i, len);
    } else if (c < 0x80) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += fmt::format("\\u{:04x}", c);
    }
    i += len;
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII runs are the common case.
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t subpart = 0;
    std::size_t len = SequenceAt(text, i, &subpart);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void ReplaceInvalidUtf8(std::string& text) {
  if (IsValidUtf8(text)) return;
  // In place, so a large reply is not held twice: the input moves to the end of the grown buffer
  // and is rewritten from the front; the write position never passes the read position.
  std::size_t in_size = text.size();
  std::size_t out_size = 0;
  for (std::size_t i = 0; i < in_size;) {
    std::size_t subpart = 0;
    std::size_t len = SequenceAt(text, i, &subpart);
    out_size += len == 0 ? kReplacement.size() : len;
    i += len == 0 ? subpart : len;
  }
  text.resize(out_size);
  std::size_t shift = out_size - in_size;
  std::memmove(text.data() + shift, text.data(), in_size);
  std::string_view in(text.data() + shift, in_size);
  std::size_t w = 0;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t subpart = 0;
    std::size_t len = SequenceAt(in, i, &subpart);
    if (len == 0) {
      std::memcpy(text.data() + w, kReplacement.data(), kReplacement.size());
      w += kReplacement.size();
      i += subpart;
    } else {
      std::memmove(text.data() + w, in.data() + i, len);
      w += len;
      i += len;
    }
  }
}

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      acc = (acc << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(acc >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = k >= 4 - static_cast<std::size_t>(pad) ? 0 : value(text[i + k]);
      if (v < 0) return std::nullopt;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>(acc >> 16));
    if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(acc & 0xFF));
  }
  return out;
}

}  // namespace kyt
