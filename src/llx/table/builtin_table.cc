/*
 * Builds one map of handlers per kind byte and answers lookups by type and key. On first use
 * FillBuiltinFunctions sends the rows of each kind through AddKind, validateBuiltinFunctionsV2
 * compares the string keys with the dict keys, and the result becomes a static table. Later
 * lookups read it unchanged, so the entry pointers they return stay good.
 */
#include "llx/table/builtin_table.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include <fmt/format.h>

#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::llx {

void BuiltinTable::AddKind(uint8_t kind, const Rows& rows) {
  // On the heap, so the map keeps its address when the table is moved; compile callbacks may hold
  // a reference to it.
  auto entries = std::make_unique<Entries>();
  for (const Row& r : rows) {
    ChunkHandlerV2 entry = r.entry;
    // The map holds just the rows before this one, so a maker that needs another key must look it
    // up later, when the callback runs.
    if (r.compiler != nullptr) entry.Compiler = r.compiler(r.key, *entries);
    if (!entries->emplace(r.key, std::move(entry)).second) {
      throw kyt::Panic(fmt::format("built-in function {} listed twice for type {}", Quote(r.key),
                                   types::Type::Of(kind).Label()));
    }
  }
  kinds_[kind] = std::move(entries);
}

const BuiltinTable::Entries* BuiltinTable::Kind(uint8_t kind) const { return kinds_[kind].get(); }

kyt::Result<const ChunkHandlerV2*> BuiltinTable::Lookup(const types::Type& t,
                                                        std::string_view name) const {
  const Entries* entries = t.NotSet() ? nullptr : Kind(t.KindByte());
  if (entries == nullptr) {
    return kyt::Fail("cannot find functions for type '" + t.Label() + "' (called '" +
                     std::string(name) + "')");
  }
  auto it = entries->find(std::string(name));
  if (it == entries->end()) {
    return kyt::Fail("cannot find function '" + std::string(name) + "' for type '" + t.Label() +
                     "'");
  }
  return &it->second;
}

BuiltinTable FillBuiltinFunctions() {
  BuiltinTable table;
  for (const KindRows& k : BuiltinKinds()) table.AddKind(k.kind, k.rows());
  return table;
}

void validateBuiltinFunctionsV2(const BuiltinTable& table, std::ostream& out) {
  static const BuiltinTable::Entries kNone;
  const BuiltinTable::Entries* dict = table.Kind(types::kDict);
  const BuiltinTable::Entries* text = table.Kind(types::kString);
  // A kind without entries counts as empty: with no dict entries each string key is missing, with
  // no string entries the check passes.
  if (dict == nullptr) dict = &kNone;
  if (text == nullptr) text = &kNone;
  // In key order, so the lines read the same on every start.
  std::vector<std::string> keys;
  for (const auto& [key, entry] : *text) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> missing;
  for (const std::string& key : keys) {
    if (!dict->contains(key)) {
      missing.push_back("dict> missing dict counterpart of string function " + Quote(key));
    }
  }
  if (missing.empty()) return;
  out << "Missing functions:\n";
  for (const std::string& line : missing) out << line << "\n";
  out.flush();
  throw kyt::Panic("missing functions must be added");
}

const BuiltinTable& BuiltinFunctionsV2() {
  static const BuiltinTable table = [] {
    // If the check throws, the static stays uninitialised and the next call fills and checks
    // again.
    BuiltinTable t = FillBuiltinFunctions();
    validateBuiltinFunctionsV2(t, std::cout);
    return t;
  }();
  return table;
}

kyt::Result<const ChunkHandlerV2*> BuiltinFunctionV2(const types::Type& t, std::string_view name) {
  return BuiltinFunctionsV2().Lookup(t, name);
}

}  // namespace kyt::llx
