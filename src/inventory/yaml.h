// Block-style YAML from a JSON text, with the keys of every mapping in natural order.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace kyt::inventory {

// Natural key order: at the first code point where the keys differ, two letters compare by code
// point, a non-letter sorts before a letter, and runs of digits compare by their numeric value;
// a key that is a prefix of another comes first.
bool NaturalLess(std::string_view a, std::string_view b);

// The JSON value as block-style YAML. Texts that a YAML 1.1 or 1.2 reader would take for another
// type (numbers, booleans, null, times) or for a document marker ("---", "...") are quoted so they
// read back as texts.
Result<std::string> JSONToYAML(std::string_view json);

}  // namespace kyt::inventory
