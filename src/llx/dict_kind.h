// The run-time kind of a dict: its type fixes nothing about its host value, so every dict rule
// looks at the host value at each call. A list or map reference without an object behind it is a
// list or map with no members. A 32-bit integer (the older refs, types::ChunkRef), list positions
// (types::Position) and every other form are "other"; only the int equality rules widen the
// 32-bit integer (dictWideInt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "types/value.h"

namespace kyt::llx {

enum class DictKind : uint8_t { kNull, kBool, kInt, kFloat, kText, kList, kMap, kOther };

DictKind dictKindOf(const types::HostValue& v);

// A 64-bit integer, or a 32-bit one widened; nothing for every other form.
std::optional<int64_t> dictWideInt(const types::HostValue& v);

// The members of a list or map host value; an empty one for an absent reference.
const types::List& dictList(const types::HostValue& v);
const types::StringMap& dictMap(const types::HostValue& v);

// The number of entries, elements or bytes of a map, list or text; 0 for every other kind.
size_t dictSize(const types::HostValue& v);

// Truth of what a dict holds: a true boolean, a non-zero number (NaN included), a non-empty text,
// list or map; never for null or any other host value.
bool truthyDict(const types::HostValue& v);

}  // namespace kyt::llx
