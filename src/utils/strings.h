// Small string helpers, each with one behaviour.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt {

// Outside text (a device's message, a peer's disconnect reason) made safe to quote inside an
// error: C0 controls but tab and line feed, DEL, C1 controls, the bidirectional embeddings and
// overrides U+202A–U+202E and the isolates U+2066–U+2069 become visible escapes ("\x1b",
// "\u009b", "\u202e"), and so does every byte that is not part of well-formed UTF-8 ("\xff").
// Everything else, and a backslash, stays as it is.
std::string EscapeControls(std::string_view text);

// `text` without the ASCII white space (space, \t, \n, \v, \f, \r) at either end. Other
// white space stays (the collectors' readings trim Unicode white space, as device text needs).
std::string_view StripAsciiWhitespace(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Replaces each maximal ill-formed subsequence of `text` by U+FFFD, as Unicode recommends (one
// replacement per maximal subpart); well-formed text comes back unchanged, without a copy.
void ReplaceInvalidUtf8(std::string& text);

// Base64 (RFC 4648) in the standard alphabet (ending "+/") and the URL-safe one (ending "-_").
// A reader returns the bytes, or "illegal base64 data at input byte N" naming the first byte it
// cannot read, as Go's decoder words it. No reader skips white space.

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

// The two readers below take the padding or leave it: trailing "=" are dropped, then a length of
// 4n+1 fails at its last byte. They differ in the spare bits of the last character: the
// unpadded standard reader wants them zero (one text per certificate, as the handshake peer
// writes it), the URL-safe reader ignores them, as JOSE readers do.
Result<std::string> DecodeBase64Unpadded(std::string_view text);
Result<std::string> DecodeBase64Url(std::string_view text);

}  // namespace kyt
