// Error texts leave the provider as valid UTF-8 (bytes that begin no valid sequence are dropped)
// and of a bounded length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kyt::plugin {

// Drops every byte that does not begin a valid sequence; valid text comes back unchanged.
std::string sanitizeUtf8(std::string_view s);

// The most bytes of a field's error text (DataRes.error): a host repeats it for every field that
// the same failure reaches, and shows it to operators.
inline constexpr std::size_t kFieldErrorMax = 4000;

// A field's error text as it leaves: valid UTF-8, cut at a whole character to kFieldErrorMax
// bytes with an ellipsis when longer.
void SanitizeFieldError(std::string& text);

}  // namespace kyt::plugin
