// Small string helpers, each with one behaviour.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyt {

// Outside text (a device's message, a peer's disconnect reason) made safe to quote inside an
// error: C0 controls but tab and line feed, DEL, C1 controls, the bidirectional embeddings and
// overrides U+202A–U+202E and the isolates U+2066–U+2069 become visible escapes ("\x1b",
// "\u009b", "\u202e"), and so does every byte that is not part of well-formed UTF-8 ("\xff").
// Everything else, and a backslash, stays as it is.
std::string EscapeControls(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Replaces each maximal ill-formed subsequence of `text` by U+FFFD, as Unicode recommends (one
// replacement per maximal subpart); well-formed text comes back unchanged, without a copy.
void ReplaceInvalidUtf8(std::string& text);

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string EncodeBase64(std::string_view bytes);

// Decodes standard base64 (RFC 4648 alphabet, "=" padding required); nothing for any other text,
// white space included.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace kyt
