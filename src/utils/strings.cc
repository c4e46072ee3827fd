/*
 * Decodes UTF-8, quotes and escapes text for messages and JSON, shortens it for display, and
 * converts bytes to and from hex, percent and base64 forms. What walks characters rests on
 * SequenceAt, which reports ill-formed input instead of failing. The quoting and escaping
 * functions then go on by one byte, while ReplaceInvalidUtf8 goes on by the whole ill-formed
 * subpart. The display functions run an escaper through Shown, which measures the escaped form
 * against the limit. The base64 functions differ only in alphabet, padding and strictness, and
 * share one encoder and one decoding loop.
 */
#include "utils/strings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace kyt {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Writes exactly `digits` digits, highest first: 9 in two digits is "09". Bits above them are
// dropped.
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(v >> (4 * i)) & 0xF];
}

// The one UTF-8 decoder. The well-formed sequence at `at`: its code point and length; or rune -1
// with `subpart` the length of the maximal ill-formed subpart there (at least 1), which
// ReplaceInvalidUtf8 replaces as one.
struct Sequence {
  std::int32_t rune;
  // It is 1 for an ill-formed sequence, so a caller that steps by it handles bad bytes one by one.
  std::size_t size;
  std::size_t subpart;
};

// `at` must lie inside `s`. The lead byte gives the length and the top bits, and each later byte
// adds six: E2 82 AC goes from 2 to 0x82 to 0x20AC.
Sequence SequenceAt(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return {b0, 1, 1};
  std::size_t len = 0;
  std::int32_t rune = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // A continuation byte with no lead, or one of C0, C1 and F5 to FF, which start no well-formed
    // sequence.
    return {-1, 1, 1};
  }
  for (std::size_t i = 1; i < len; ++i) {
    // The text ends inside the sequence: E2 82 at the end is one subpart of 2 bytes.
    if (at + i >= s.size()) return {-1, 1, i};
    std::uint8_t b = byte(at + i);
    // Only the second byte has a narrowed range. The byte that fails is left out of the subpart,
    // since it may start a character: in E2 82 41 the subpart is 2 bytes and the "A" survives.
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {-1, 1, i};
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, len, len};
}

bool NeedsEscape(std::int32_t c) {
  // Besides the controls, these are the bidirectional embeddings, overrides and isolates, which
  // can make a text display in another order than it is stored. Tab and newline pass.
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The letter of a control's short backslash escape: b f n r t in both forms, a and v only in
// Quote's (JSON has no \a or \v); 0 for none.
char ShortEscape(std::int32_t c, bool bell_and_vtab) {
  switch (c) {
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\a':
      return bell_and_vtab ? 'a' : 0;
    case '\v':
      return bell_and_vtab ? 'v' : 0;
    default:
      return 0;
  }
}

// One valid character inside quotes `quote`, as Quote and QuoteRune write it.
void AppendQuotedRune(std::string& out, std::int32_t r, char quote) {
  // Only the quote in use is escaped, so an apostrophe stays bare between double quotes.
  if (r == quote || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrintable(r)) {
    AppendRune(out, r);
    return;
  }
  if (char e = ShortEscape(r, true)) {
    out += '\\';
    out += e;
  } else if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, static_cast<std::uint32_t>(r), 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, static_cast<std::uint32_t>(r), 4);
  } else {
    out += "\\U";
    AppendHex(out, static_cast<std::uint32_t>(r), 8);
  }
}

}  // namespace

DecodedRune DecodeRune(std::string_view text, std::size_t at) {
  Sequence q = SequenceAt(text, at);
  return {q.rune, q.size};
}

// Tries a start 1 to 4 bytes before the end and takes the one whose sequence ends exactly there.
// For "a" and a lone 80 none does, so the last byte is reported as ill-formed. An empty text also
// gives rune -1 with size 1, so a caller that removes `size` bytes must test for empty first.
DecodedRune DecodeLastRune(std::string_view text) {
  for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    Sequence q = SequenceAt(text, text.size() - n);
    if (q.rune >= 0 && q.size == n) return {q.rune, n};
  }
  return {-1, 1};
}

void AppendRune(std::string& out, std::int32_t rune) {
  auto r = static_cast<std::uint32_t>(rune);
  // Negative values, surrogates and values past U+10FFFF have no UTF-8 form; U+FFFD is written for
  // them, which keeps the output well-formed.
  if (rune < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    out += kReplacement;
  } else if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsPrintable(std::int32_t rune) {
  if (rune == ' ') return true;
  int cat = utf8proc_category(rune);
  // This relies on the order of utf8proc's categories: letters, marks, numbers, punctuation and
  // symbols lie from LU to SO. Unassigned code points come before them; separators, controls,
  // format characters, surrogates and private use come after. Hence the space is let through by
  // itself above.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

bool IsLetter(std::int32_t rune) {
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<std::uint8_t>(text[i]);
    // Printable ASCII is the common case.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(text, i);
    if (d.rune < 0) {
      out += "\\x";
      AppendHex(out, b, 2);
    } else {
      AppendQuotedRune(out, d.rune, '"');
    }
    i += d.size;
  }
  out += '"';
  return out;
}

std::string QuoteRune(std::uint32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;  // no character
  std::string out = "'";
  AppendQuotedRune(out, static_cast<std::int32_t>(rune), '\'');
  out += '\'';
  return out;
}

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (char e = ShortEscape(c, false)) {
        out += '\\';
        out += e;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u";
        AppendHex(out, c, 4);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(text, i);
    if (d.rune < 0) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // JSON allows these two bare, but JavaScript has them as line terminators.
      out += "\\u";
      AppendHex(out, static_cast<std::uint32_t>(d.rune), 4);
    } else {
      out.append(text, i, d.size);
    }
    i += d.size;
  }
  out += '"';
}

std::string JSONString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJSONString(out, text);
  return out;
}

// A backslash in the text is not doubled, so the result is for reading and cannot be turned back
// into the original.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text, i);
    if (d.rune < 0) {
      out += "\\x";
      AppendHex(out, static_cast<std::uint8_t>(text[i]), 2);
    } else if (!NeedsEscape(d.rune)) {
      out.append(text, i, d.size);
    } else if (d.rune < 0x80) {
      out += "\\x";
      AppendHex(out, static_cast<std::uint32_t>(d.rune), 2);
    } else {
      out += "\\u";
      AppendHex(out, static_cast<std::uint32_t>(d.rune), 4);
    }
    i += d.size;
  }
  return out;
}

namespace {

std::size_t ByteWidth(std::string_view c) { return c.size(); }

// The leading characters of `text` whose form by `show` fits `max` bytes, shown, then the
// ellipsis when that was not all of it. `framing` is what `show` adds around any text. Each
// character is escaped on its own, as the whole text is.
template <class Show>
std::string Shown(std::string_view text, const Show& show, std::size_t framing,
                  std::size_t max = kShownTextMax) {
  // A text already longer than `max` is not escaped whole just to be measured.
  if (text.size() <= max) {
    std::string whole = show(text);
    if (whole.size() - framing <= max) return whole;
  }
  auto width = [&](std::string_view c) { return show(c).size() - framing; };
  // Characters count by their escaped width: the byte 01 takes 4 of `max`, as \x01.
  std::size_t n = FittingPrefix(text, max, width);
  if (n == text.size()) return show(text);
  // The framing and the ellipsis come on top of `max`, and the ellipsis stands after a closing
  // quote, where it cannot be taken for part of the text.
  return show(text.substr(0, n)).append(kEllipsis);
}

}  // namespace

void CutText(std::string& text, std::size_t max) {
  if (text.size() <= max) return;
  CutText(text, max, ByteWidth);
}

std::string QuoteShown(std::string_view text) { return Shown(text, Quote, 2); }

std::string EscapeShown(std::string_view text, std::size_t max) {
  return Shown(text, EscapeControls, 0, max);
}

std::string ShownText(std::string_view text) {
  return Shown(
      text, [](std::string_view t) { return std::string(t); }, 0);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  AsciiLowerInPlace(out);
  return out;
}

void AsciiLowerInPlace(std::string& text) {
  for (char& c : text) c = AsciiLower(c);
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  // Folding goes byte by byte and keeps the length, so texts of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's text and lives no longer than that does. The set of
// spaces is fixed here and does not follow the locale.
std::string_view StripAsciiWhitespace(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

// Where the ASCII run from `at` ends, eight bytes at a time: replies are mostly ASCII.
std::size_t AsciiEnd(std::string_view s, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  while (at + 8 <= s.size()) {
    std::uint64_t word = 0;
    // memcpy reads a word at any alignment. Byte order does not matter, since the mask tests the
    // same bit in each byte; the loop below then finds which of the eight stopped the run.
    std::memcpy(&word, s.data() + at, 8);
    if ((word & kHighBits) != 0) break;
    at += 8;
  }
  while (at < s.size() && static_cast<std::uint8_t>(s[at]) < 0x80) ++at;
  return at;
}

// Where the first ill-formed sequence starts; npos when there is none.
std::size_t FirstInvalid(std::string_view text) {
  for (std::size_t i = AsciiEnd(text, 0); i < text.size(); i = AsciiEnd(text, i)) {
    Sequence q = SequenceAt(text, i);
    if (q.rune < 0) return i;
    i += q.size;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsValidUtf8(std::string_view text) { return FirstInvalid(text) == std::string_view::npos; }

void ReplaceInvalidUtf8(std::string& text) {
  const std::size_t first = FirstInvalid(text);
  if (first == std::string_view::npos) return;
  // In place, so a large reply is not held twice: what follows the valid start moves to the end
  // of the grown buffer and is rewritten from there; the write position never passes the read
  // position.
  const std::size_t in_size = text.size();
  std::size_t out_size = first;
  // The first pass only adds up the final size. Stepping by `subpart` serves both cases, as it
  // equals `size` for a well-formed sequence.
  for (std::size_t i = first; i < in_size;) {
    std::size_t ascii = AsciiEnd(text, i);
    out_size += ascii - i;
    i = ascii;
    if (i == in_size) break;
    Sequence q = SequenceAt(text, i);
    out_size += q.rune < 0 ? kReplacement.size() : q.size;
    i += q.subpart;
  }
  text.resize(out_size);
  // It cannot be negative: a subpart has at most 3 bytes and its replacement has 3, so the text
  // never shrinks.
  const std::size_t shift = out_size - in_size;
  std::memmove(text.data() + first + shift, text.data() + first, in_size - first);
  // Taken only after the resize, which may have moved the buffer.
  std::string_view in(text.data() + first + shift, in_size - first);
  std::size_t w = first;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t ascii = AsciiEnd(in, i);
    std::memmove(text.data() + w, in.data() + i, ascii - i);
    w += ascii - i;
    i = ascii;
    if (i == in.size()) break;
    Sequence q = SequenceAt(in, i);
    if (q.rune < 0) {
      // This may overwrite the very bytes `q` was read from, which are no longer needed. For "a",
      // FF, "b" the size goes from 3 to 5 and the tail moves to offset 3; the replacement fills 1
      // to 3, and "b" is still unread at 4.
      std::memcpy(text.data() + w, kReplacement.data(), kReplacement.size());
      w += kReplacement.size();
    } else {
      // The two ranges overlap when the gap left between them is shorter than the sequence.
      std::memmove(text.data() + w, in.data() + i, q.size);
      w += q.size;
    }
    i += q.subpart;
  }
}

namespace {

enum class Base64Alphabet { kStandard, kUrl };

const char* Letters(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kUrl
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// The inverse of Letters; the two must change together. "=" has no value, so padding in the wrong
// place is an error.
int Base64Value(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const bool url = alphabet == Base64Alphabet::kUrl;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Each group of up to 3 bytes fills 24 bits, with zeros for missing bytes, and n bytes need n + 1
// letters. "M" (4D) gives 19 and 16, so "TQ", followed by "==" when padded.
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
    // The low `bits` bits of `acc` are those not yet written. At most 6 are left after each
    // letter, so the mask drops only bits already used.
    acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The last letter may carry bits that belong to no byte. "TQ" and "TR" both hold "M", but "TR"
  // leaves 0001 over and is refused when `zero_spare_bits` is set.
  if (zero_spare_bits && bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return Fail(Illegal(text.size() - 1));
  }
  return out;
}

// Drops trailing padding and refuses a length of 4n+1.
Result<std::string> DecodeMaybePadded(std::string_view text, Base64Alphabet alphabet,
                                      bool zero_spare_bits) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single letter left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Fail(Illegal(text.size() - 1));
  return Decode(text, alphabet, zero_spare_bits);
}

}  // namespace

// `keep` is asked about bytes, not characters, so a character outside ASCII is escaped piece by
// piece: U+00E9 gives %C3%A9 when neither byte is kept.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0x0f]);
    }
  }
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) AppendHex(out, c, 2);
  return out;
}

// Overwrites 6 of the 128 bits, so the third group starts with 4 and the fourth with 8, 9, a or b.
// The other bits are the caller's, who must supply the randomness.
std::string FormatUuidV4(std::array<unsigned char, 16> bytes) {
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // variant 10
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes make groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    AppendHex(out, bytes[i], 2);
  }
  return out;
}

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
  // The offset is where the incomplete group starts: 4 for a text of 6 characters.
  if (text.size() % 4 != 0) return Fail(Illegal(text.size() / 4 * 4));
  std::size_t pad = 0;
  // A text that gets here and is not empty has at least 4 characters, so the index stays in range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // An "=" before the padding is outside the alphabet and fails where it stands.
  return Decode(text.substr(0, text.size() - pad), Base64Alphabet::kStandard, false);
}

Result<std::string> DecodeBase64IgnoringLineBreaks(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') joined += c;
  }
  // An offset in an error counts in the joined text, without the line breaks.
  return DecodeBase64(joined);
}

// The strict form: spare bits must be zero, so "TR" fails where DecodeBase64Url accepts it.
Result<std::string> DecodeBase64Unpadded(std::string_view text) {
  return DecodeMaybePadded(text, Base64Alphabet::kStandard, true);
}

Result<std::string> DecodeBase64Url(std::string_view text) {
  return DecodeMaybePadded(text, Base64Alphabet::kUrl, false);
}

}  // namespace kyt
