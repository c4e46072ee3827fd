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

std::string_view StripAsciiWhitespace(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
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

namespace {

enum class Base64Alphabet { kStandard, kUrl };

const char* Letters(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kUrl
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int Base64Value(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const bool url = alphabet == Base64Alphabet::kUrl;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

std::string Encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const char* letters = Letters(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      acc = (acc << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        out.push_back(letters[(acc >> (18 - 6 * k)) & 0x3F]);
      } else if (pad) {
        out.push_back('=');
      }
    }
  }
  return out;
}

Error Illegal(std::size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

// Reads `text`, which holds no padding and whose length is not 4n+1.
Result<std::string> Decode(std::string_view text, Base64Alphabet alphabet, bool zero_spare_bits) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = Base64Value(text[i], alphabet);
    if (v < 0) return Fail(Illegal(i));
    acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (zero_spare_bits && bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return Fail(Illegal(text.size() - 1));
  }
  return out;
}

// Drops trailing padding and refuses a length of 4n+1.
Result<std::string> DecodeMaybePadded(std::string_view text, Base64Alphabet alphabet,
                                      bool zero_spare_bits) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return Fail(Illegal(text.size() - 1));
  return Decode(text, alphabet, zero_spare_bits);
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  return Encode(bytes, Base64Alphabet::kStandard, true);
}

std::string EncodeBase64Unpadded(std::string_view bytes) {
  return Encode(bytes, Base64Alphabet::kStandard, false);
}

std::string EncodeBase64Url(std::string_view bytes) {
  return Encode(bytes, Base64Alphabet::kUrl, false);
}

Result<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail(Illegal(text.size() / 4 * 4));
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // An "=" before the padding is outside the alphabet and fails where it stands.
  return Decode(text.substr(0, text.size() - pad), Base64Alphabet::kStandard, false);
}

Result<std::string> DecodeBase64Unpadded(std::string_view text) {
  return DecodeMaybePadded(text, Base64Alphabet::kStandard, true);
}

Result<std::string> DecodeBase64Url(std::string_view text) {
  return DecodeMaybePadded(text, Base64Alphabet::kUrl, false);
}

}  // namespace kyt
