// The process environment as the secret-store clients read it.
#pragma once

#include <cstdlib>
#include <string>

namespace kyt::vault {

// The variable's value; empty when it is not set.
inline std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace kyt::vault
