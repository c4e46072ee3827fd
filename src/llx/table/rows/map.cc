// Maps of every key and value type.
#include "llx/collection/builtin_map_methods.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/table/rows/kinds.h"

namespace kyt::llx {
namespace {

// Methods; only "keys" and "values" carry a label.
Rows methods() {
  return Join({
      Unlabelled({
          Method("[]", mapGetIndex),
          Method("[]?", mapGetIndex),
          Method("length", mapLengthV2),
          Method("where", mapWhereV2),
          Method("$whereNot", mapWhereNotV2),
          Method("sample", mapSample),
          Method("$any", mapAny),
          Method("$one", mapOne),
          Method("$none", mapNone),
          Method("$all", mapAll),
          Method("{}", mapBlockCallV2),
      }),
      {Method("keys", mapKeysV2), Method("values", mapValuesV2)},
  });
}

// == and != against null and empty, without label; the argument is never read.
Rows equality() {
  using namespace types;
  return Unlabelled({
      Op("==", Nil, mapCmpNil),
      Op("!=", Nil, mapNotNil),
      Op("==", Empty, mapCmpEmpty),
      Op("!=", Empty, mapNotEmpty),
  });
}

// && and || with every kind.
Rows logical() {
  return LogicalRows<MapTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth, TimeTruth,
                     DictTruth, ArrayTruth, MapTruth>();
}

}  // namespace

Rows MapRows() { return Join({methods(), equality(), logical()}); }

}  // namespace kyt::llx
