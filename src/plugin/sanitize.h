// Error texts leave the provider as valid UTF-8: bytes that begin no valid sequence are dropped.
#pragma once

#include <string>
#include <string_view>

namespace kyt::plugin {

// Drops every byte that does not begin a valid sequence; valid text comes back unchanged.
std::string sanitizeUtf8(std::string_view s);

}  // namespace kyt::plugin
