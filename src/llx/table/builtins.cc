/*
 * Expands builtins.def into a constant array of descriptions and turns it into the rows the table
 * is filled from. At compile time kindSpans cuts the array into runs of equal kind, and two
 * static_asserts reject split kinds and repeated keys. At run time BuiltinKinds hands out one
 * function pointer per kind, and calling it builds that kind's Row objects with their strings. A
 * description keeps its key in three parts, prefix, name and argument code, which rowOf joins in
 * that order.
 */
#include "llx/table/builtins.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "llx/collection/builtin_dict_arithmetic.h"
#include "llx/collection/builtin_dict_blocks.h"
#include "llx/collection/builtin_dict_equality.h"
#include "llx/collection/builtin_dict_methods.h"
#include "llx/collection/builtin_list_blocks.h"
#include "llx/collection/builtin_list_methods.h"
#include "llx/collection/builtin_list_operators.h"
#include "llx/collection/builtin_map_methods.h"
#include "llx/resource_functions.h"
#include "llx/scalar/builtin_arithmetic.h"
#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_ip.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/scalar/builtin_number_methods.h"
#include "llx/scalar/builtin_string.h"
#include "llx/scalar/builtin_time.h"
#include "llx/scalar/builtin_version.h"
#include "llx/wrappers.h"

namespace kyt::llx {
namespace builtins {

// A type code as the rows write it: a kind byte, a list of one kind, or the resource type parse.
struct Code {
  // Room for a kind byte and up to seven more; the resource type parse takes six in all. A longer
  // name in a constant would index past the array and fail to compile.
  char bytes[8] = {};
  size_t size = 0;

  constexpr uint8_t Kind() const { return static_cast<uint8_t>(bytes[0]); }
  constexpr std::string_view View() const { return {bytes, size}; }
};

constexpr Code Of(uint8_t kind) {
  Code c;
  c.bytes[0] = static_cast<char>(kind);
  c.size = 1;
  return c;
}

constexpr Code Array(Code element) {
  Code c = Of(types::kArrayLike);
  // Takes over just the first byte of the element, so a list of lists would lose the inner element
  // kind.
  c.bytes[1] = element.bytes[0];
  c.size = 2;
  return c;
}

constexpr Code Resource(std::string_view name) {
  Code c = Of(types::kResourceLike);
  for (char ch : name) c.bytes[c.size++] = ch;
  return c;
}

// The names the rows use, for kinds and for types alike.
inline constexpr Code None;
inline constexpr Code Any = Of(types::kAny);
inline constexpr Code Nil = Of(types::kNull);
inline constexpr Code Bool = Of(types::kBool);
inline constexpr Code Int = Of(types::kInt);
inline constexpr Code Float = Of(types::kFloat);
inline constexpr Code String = Of(types::kString);
inline constexpr Code Regex = Of(types::kRegex);
inline constexpr Code Time = Of(types::kTime);
inline constexpr Code Dict = Of(types::kDict);
inline constexpr Code Empty = Of(types::kEmpty);
inline constexpr Code Version = Of(types::kVersion);
inline constexpr Code IP = Of(types::kIP);
inline constexpr Code StringSlice = Of(types::kStringSlice);
inline constexpr Code AnyArray = Of(types::kArrayLike);
inline constexpr Code AnyMap = Of(types::kMapLike);
inline constexpr Code AnyResource = Of(types::kResourceLike);
inline constexpr Code AnyFunction = Of(types::kFunctionLike);
inline constexpr Code ParseResource = Resource("parse");

inline constexpr bool Labelled = true;
inline constexpr bool Unlabelled = false;
inline constexpr CompilerMaker NoCompiler = nullptr;

struct Described {
  uint8_t kind;
  Code prefix;
  std::string_view name;
  Code arg;
  ChunkHandlerFuncV2 f;
  bool labelled;
  Code result;
  CompilerMaker compiler;
};

inline constexpr Described kRows[] = {
#define KYT_BUILTIN(kind, prefix, name, arg, handler, label, result, compiler) \
  {kind.Kind(), prefix, name, arg, handler, label, result, compiler},
#include "llx/table/builtins.def"
};

}  // namespace builtins

namespace {

using builtins::Described;
using builtins::kRows;

constexpr size_t kRowCount = std::size(kRows);

// The kinds in the order of their rows: the order the table is filled in.
struct KindSpan {
  uint8_t kind = 0;
  size_t begin = 0;
  size_t end = 0;
};

constexpr size_t countKinds() {
  size_t n = 0;
  for (size_t i = 0; i < kRowCount; ++i) {
    // A new run starts at the first row and wherever the kind differs from the row before, so a
    // kind split in two counts twice.
    if (i == 0 || kRows[i].kind != kRows[i - 1].kind) ++n;
  }
  return n;
}

constexpr size_t kKindCount = countKinds();

constexpr std::array<KindSpan, kKindCount> kindSpans() {
  std::array<KindSpan, kKindCount> spans{};
  size_t n = 0;
  for (size_t i = 0; i < kRowCount; ++i) {
    // A run opens with begin and end at i, then the next line moves the end past each row it
    // takes. Kinds 1, 1, 2 give the spans {1, 0, 2} and {2, 2, 3}.
    if (i == 0 || kRows[i].kind != kRows[i - 1].kind) spans[n++] = {kRows[i].kind, i, i};
    spans[n - 1].end = i + 1;
  }
  return spans;
}

constexpr std::array<KindSpan, kKindCount> kSpans = kindSpans();

// The bytes of a row's key, without making it.
constexpr char keyByte(const Described& d, size_t i) {
  // With a one-byte prefix, the name == and a one-byte argument, index 0 reads the prefix, 1 and 2
  // the name, and 3 the argument's byte 0. The index must be below the three sizes together.
  if (i < d.prefix.size) return d.prefix.bytes[i];
  i -= d.prefix.size;
  if (i < d.name.size()) return d.name[i];
  return d.arg.bytes[i - d.name.size()];
}

// Compares the joined bytes and not part by part, since one key can be split in different ways: a
// byte may stand in the prefix of one row and at the start of the other's name.
constexpr bool sameKey(const Described& a, const Described& b) {
  size_t n = a.prefix.size + a.name.size() + a.arg.size;
  if (n != b.prefix.size + b.name.size() + b.arg.size) return false;
  for (size_t i = 0; i < n; ++i) {
    if (keyByte(a, i) != keyByte(b, i)) return false;
  }
  return true;
}

// Each kind's rows stand together, and no key stands twice among them.
constexpr bool kindsHoldTogether() {
  // AddKind replaces what a kind had, so a second span of the same kind would drop the rows of the
  // first.
  for (size_t s = 0; s < kKindCount; ++s) {
    for (size_t t = s + 1; t < kKindCount; ++t) {
      if (kSpans[s].kind == kSpans[t].kind) return false;
    }
  }
  return true;
}

constexpr bool keysOnce(const KindSpan& span) {
  for (size_t i = span.begin; i < span.end; ++i) {
    for (size_t j = i + 1; j < span.end; ++j) {
      if (sameKey(kRows[i], kRows[j])) return false;
    }
  }
  return true;
}

template <size_t... I>
constexpr bool everyKindKeysOnce(std::index_sequence<I...>) {
  return (keysOnce(kSpans[I]) && ...);
}

static_assert(kindsHoldTogether(), "the rows of a kind stand together in builtins.def");
static_assert(everyKindKeysOnce(std::make_index_sequence<kKindCount>()),
              "a key stands twice within one kind in builtins.def");

Row rowOf(const Described& d) {
  Row r;
  r.key.reserve(d.prefix.size + d.name.size() + d.arg.size);
  r.key.append(d.prefix.View());
  r.key.append(d.name);
  r.key.append(d.arg.View());
  r.entry.f = d.f;
  // A row without a label or with an empty result code leaves that member of the entry at its
  // default.
  if (d.labelled) r.entry.Label = std::string(d.name);
  if (d.result.size != 0) r.entry.Typ = types::Type(std::string(d.result.View()));
  r.compiler = d.compiler;
  return r;
}

// The rows of the S-th kind of the description.
template <size_t S>
Rows spanRows() {
  // One function per span index, since KindRows holds a plain function pointer that can carry no
  // state.
  Rows rows;
  rows.reserve(kSpans[S].end - kSpans[S].begin);
  for (size_t i = kSpans[S].begin; i < kSpans[S].end; ++i) rows.push_back(rowOf(kRows[i]));
  return rows;
}

template <size_t... S>
constexpr std::array<KindRows, kKindCount> kindRows(std::index_sequence<S...>) {
  return {{{kSpans[S].kind, spanRows<S>}...}};
}

constexpr std::array<KindRows, kKindCount> kKinds =
    kindRows(std::make_index_sequence<kKindCount>());

}  // namespace

// The array is static and constant, so the span stays valid for the whole run.
std::span<const KindRows> BuiltinKinds() { return kKinds; }

// Move rows into the description in the change that gives dict the same keys.
Rows StringRowsAwaitingDict() { return {}; }

}  // namespace kyt::llx
