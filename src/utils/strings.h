// Small string helpers, each with one behaviour: UTF-8 decoding, character classes, quoting and
// JSON escaping, ASCII case, trimming and base64. Every helper reads any bytes; none reads past
// the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt {

// ---- UTF-8 --------------------------------------------------------------------------------------

// One character of a text: its code point and the length of its sequence.
struct DecodedRune {
  std::int32_t rune;  // -1 when the bytes there are not well-formed UTF-8
  std::size_t size;   // 1 to 4; 1 for a byte that begins no well-formed sequence
};

// The character at `text[at]` (at < text.size()). A byte that begins no well-formed sequence
// (a continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF, a cut sequence, an overlong form, a surrogate,
// anything past U+10FFFF) gives {-1, 1}: callers step over bad bytes one at a time.
DecodedRune DecodeRune(std::string_view text, std::size_t at);

// The character that ends `text` (not empty): the well-formed sequence of up to four bytes that
// ends it, else {-1, 1} for its last byte alone.
DecodedRune DecodeLastRune(std::string_view text);

// Appends the UTF-8 form of a code point; U+FFFD for a surrogate, a negative value or one past
// U+10FFFF.
void AppendRune(std::string& out, std::int32_t rune);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Replaces each maximal ill-formed subsequence of `text` by U+FFFD, as Unicode recommends (one
// replacement per maximal subpart); well-formed text comes back unchanged, without a copy.
void ReplaceInvalidUtf8(std::string& text);

// ---- character classes --------------------------------------------------------------------------

// Printable: the letters, marks, numbers, punctuation and symbols of Unicode (general categories
// L, M, N, P and S) and the ASCII space. Other spaces, controls, format characters (the bidi
// controls among them), separators, private use and unassigned code points are not.
bool IsPrintable(std::int32_t rune);

// Letters: the general categories Lu, Ll, Lt, Lm and Lo.
bool IsLetter(std::int32_t rune);

// ---- quoting and escaping -----------------------------------------------------------------------

// `text` in double quotes with escapes, so that the result is printable and reads back as the
// same bytes: a backslash before '"' and '\\'; \a \b \f \n \r \t \v; \xNN for other C0 bytes,
// DEL and every byte that is not part of well-formed UTF-8; \uNNNN (\UNNNNNNNN past U+FFFF) for
// any other character that is not printable (IsPrintable); printable characters as they are.
// For a whole outside text shown inside a message, log field or debugging text.
std::string Quote(std::string_view text);

// A code point as a character literal in single quotes, escaped as Quote escapes a character but
// with '\'' escaped and '"' left alone; a surrogate or a value past U+10FFFF shows U+FFFD.
std::string QuoteRune(std::uint32_t rune);

// `text` as a JSON string: a backslash before '"' and '\\'; \b \f \n \r \t; \u00NN for other C0
// bytes; <, > and & as \u003c, \u003e, \u0026 (safe inside HTML); U+2028 and U+2029 as
// \u2028 and \u2029 (safe inside JavaScript); each byte that is not part of well-formed UTF-8 as
// \ufffd. Everything else stays, DEL, C1 controls and bidi controls included. Unlike Quote, this
// form must be read by JSON readers, which know only \u escapes and need valid UTF-8, and is
// not made for terminals.
void AppendJSONString(std::string& out, std::string_view text);
std::string JSONString(std::string_view text);

// Outside text (a device's message, a peer's disconnect reason) made safe to quote inside an
// error: C0 controls but tab and line feed, DEL, C1 controls, the bidirectional embeddings and
// overrides U+202A–U+202E and the isolates U+2066–U+2069 become visible escapes ("\x1b",
// "\u009b", "\u202e"), and so does every byte that is not part of well-formed UTF-8 ("\xff").
// Everything else, and a backslash, stays as it is. Unlike Quote it adds no quotes and keeps
// tab, line feed, other spaces and unassigned code points: the text stays readable in place and
// only what a terminal would obey is defused.
std::string EscapeControls(std::string_view text);

// ---- outside text in messages -------------------------------------------------------------------

// The most bytes that a message shows of one outside text (a device's element name, id or message,
// a host name, an option value, a file name), counted as shown, escapes included: an error stays
// readable and small however long the text it quotes.
inline constexpr std::size_t kShownTextMax = 256;
// What follows a text that was cut.
inline constexpr std::string_view kEllipsis = "\u2026";

// The length of the longest run of whole leading characters of `text` (as DecodeRune steps them,
// an ill-formed byte being one) whose `width` summed stays within `budget`; `width` gets each
// character's bytes. The one place where texts are cut.
template <class Width>
std::size_t FittingPrefix(std::string_view text, std::size_t budget, const Width& width) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t size = DecodeRune(text, at).size;
    std::size_t w = width(text.substr(at, size));
    if (w > budget) break;
    budget -= w;
    at += size;
  }
  return at;
}

// `text` within `max` as `width` counts it (each character's bytes, and the ellipsis whole):
// whole leading characters, then kEllipsis when anything was cut (the ellipsis counted).
template <class Width>
void CutText(std::string& text, std::size_t max, const Width& width) {
  if (FittingPrefix(text, max, width) == text.size()) return;
  const std::size_t mark = width(kEllipsis);
  text.resize(FittingPrefix(text, max > mark ? max - mark : 0, width));
  text.append(kEllipsis);
}
// `text` in at most `max` bytes, cut as above.
void CutText(std::string& text, std::size_t max);

// Quote(text), cut to its first kShownTextMax bytes as shown (the quotes not counted), then
// kEllipsis after the closing quote when anything was cut.
std::string QuoteShown(std::string_view text);
// EscapeControls(text), cut in the same way (or at `max` bytes as shown), kEllipsis right after it.
std::string EscapeShown(std::string_view text, std::size_t max = kShownTextMax);
// The text itself, for messages that show it as it is: its first kShownTextMax bytes, then
// kEllipsis when anything was cut.
std::string ShownText(std::string_view text);

// ---- ASCII case ---------------------------------------------------------------------------------

// Only the letters A to Z and a to z change case; every other byte, those of UTF-8 sequences
// included, stays. Unlike std::tolower, none of these depends on the locale.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string AsciiLower(std::string_view text);
void AsciiLowerInPlace(std::string& text);
// True when `a` and `b` are the same bytes but for the case of ASCII letters.
bool AsciiEqualFold(std::string_view a, std::string_view b);

// ---- trimming -----------------------------------------------------------------------------------

// `text` without the ASCII white space (space, \t, \n, \v, \f, \r) at either end. Other
// white space stays (the collectors' readings trim Unicode white space, as device text needs).
std::string_view StripAsciiWhitespace(std::string_view text);

// ---- hexadecimal and UUIDs ----------------------------------------------------------------------

// `bytes` as lower-case hexadecimal, two digits per byte.
std::string EncodeHex(std::string_view bytes);

// `text` with each byte that `keep` refuses written as "%" and two upper-case hexadecimal digits,
// as URLs and package URLs escape; `keep` says which bytes the part being written allows.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

// Sixteen random bytes as a version-4 UUID: the version and variant bits are set over them, and
// the result is 36 lower-case characters in groups 8-4-4-4-12. Where the bytes come from is the
// caller's choice (a cryptographic source, or a fast one for ids that guard nothing).
std::string FormatUuidV4(std::array<unsigned char, 16> bytes);

// ---- base64 -------------------------------------------------------------------------------------

// Base64 (RFC 4648) in the standard alphabet (ending "+/") and the URL-safe one (ending "-_").
// A reader returns the bytes, or "illegal base64 data at input byte N" naming the first byte it
// cannot read. Only DecodeBase64IgnoringLineBreaks skips anything.

// `bytes` as standard base64, padded with "=" to a multiple of four.
std::string EncodeBase64(std::string_view bytes);
// `bytes` as standard base64 without padding (the plug-in handshake's certificate).
std::string EncodeBase64Unpadded(std::string_view bytes);
// `bytes` as URL-safe base64 without padding (JWS and JWE parts).
std::string EncodeBase64Url(std::string_view bytes);

// Reads padded standard base64: the length is a multiple of four and "=" ends only the last
// group ("Zg==", "Zm8="). A bad length fails at the start of the last, short group. The spare
// low bits of the last character are ignored.
Result<std::string> DecodeBase64(std::string_view text);
// DecodeBase64 of the text with every line feed and carriage return left out first, as bytes in
// JSON and the secret stores' payloads are read (their writers may wrap long lines); the byte
// an error names counts without them.
Result<std::string> DecodeBase64IgnoringLineBreaks(std::string_view text);

// Unlike DecodeBase64, the two readers below take the padding or leave it: trailing "=" are
// dropped, then a length of 4n+1 fails at its last byte. They differ in the spare bits of the last
// character: the unpadded standard reader wants them zero (one text per certificate, as the
// handshake peer writes it), the URL-safe reader ignores them, as JOSE readers do.
Result<std::string> DecodeBase64Unpadded(std::string_view text);
Result<std::string> DecodeBase64Url(std::string_view text);

}  // namespace kyt
