// The built-in function table: for each kind of bound value (its first type byte), the entries
// by key. Every list type shares the array entries, every map type the map entries and every
// resource type the resource entries. Filled and checked once at start, then only read.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "llx/handler.h"
#include "llx/table/builtins.h"
#include "llx/table/rows.h"
#include "types/type.h"
#include "utils/error.h"

namespace kyt::llx {

class BuiltinTable {
 public:
  using Entries = HandlerEntries;

  // A kind's entries from its rows; a key listed twice stops with kyt::Panic. Compile callbacks
  // read the entries of this table they were made for.
  void AddKind(uint8_t kind, const Rows& rows);
  // Null for a kind without entries.
  const Entries* Kind(uint8_t kind) const;
  // The entry for a bound type and a chunk id, or the lookup's error.
  kyt::Result<const ChunkHandlerV2*> Lookup(const types::Type& t, std::string_view name) const;

 private:
  std::array<std::unique_ptr<Entries>, 256> kinds_;
};

// A table filled from BuiltinKinds.
BuiltinTable FillBuiltinFunctions();

// Every string key must also exist for dicts. Otherwise prints "Missing functions:" and one line
// per missing key on `out`, and stops with kyt::Panic("missing functions must be added").
void validateBuiltinFunctionsV2(const BuiltinTable& table, std::ostream& out);

// The published table: filled and checked on first use (standard output for the check).
const BuiltinTable& BuiltinFunctionsV2();
kyt::Result<const ChunkHandlerV2*> BuiltinFunctionV2(const types::Type& t, std::string_view name);

}  // namespace kyt::llx
