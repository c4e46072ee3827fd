/*
 * Builds once, on first use, a table of the rows from BuiltinKinds, joining the waiting string
 * rows before AddKind takes the string kind.
 */
#include "llx/testing/operator_table.h"

#include "llx/table/builtins.h"
#include "llx/table/rows.h"

namespace kyt::llx::testing {

const BuiltinTable& OperatorTable() {
  static const BuiltinTable table = [] {
    BuiltinTable t;
    for (const KindRows& k : BuiltinKinds()) {
      Rows rows = k.rows();
      if (k.kind == types::kString) rows = Join({rows, StringRowsAwaitingDict()});
      t.AddKind(k.kind, rows);
    }
    return t;
  }();
  return table;
}

}  // namespace kyt::llx::testing
