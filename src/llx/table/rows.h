// Rows of the built-in table: a key, its handler, its label and the result type it fixes, as
// builtins.def describes them; and the key forms, for the code that names an entry.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "llx/handler.h"
#include "types/type.h"

namespace kyt::llx {

// The compile callback of a row, made when its kind's entries are filled: the callback reads
// those entries (`kindEntries`), and `op` is the row's key.
using CompilerMaker = CompilerFunc (*)(const std::string& op, const HandlerEntries& kindEntries);

struct Row {
  std::string key;
  ChunkHandlerV2 entry;
  CompilerMaker compiler = nullptr;
};
using Rows = std::vector<Row>;

// Argument types that appear in keys by their kind byte alone.
inline const types::Type AnyArray = types::Type::Of(types::kArrayLike);
inline const types::Type AnyMap = types::Type::Of(types::kMapLike);
inline const types::Type AnyResource = types::Type::Of(types::kResourceLike);
inline const types::Type AnyFunction = types::Type::Of(types::kFunctionLike);

// Key forms.
std::string OpKey(std::string_view op, const types::Type& arg);
// A list of element kind `element` against `arg`: ⟨element⟩ op arg.
std::string ElementOpKey(uint8_t element, std::string_view op, const types::Type& arg);
// A logical operator of a list: ⟨any⟩ op ⟨kind⟩.
std::string ListLogicalKey(std::string_view op, uint8_t kind);
// A method of the resource `parse`: ⟨resource⟩"parse" then the method (".date").
std::string ParseKey(std::string_view method);

// A row of any key with the given label.
Row Keyed(std::string key, ChunkHandlerFuncV2 f, std::string label);

// One list of rows from several.
Rows Join(std::initializer_list<Rows> parts);

}  // namespace kyt::llx
