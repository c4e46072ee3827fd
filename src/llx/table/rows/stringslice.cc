// String slices.
#include "llx/scalar/builtin_string.h"
#include "llx/table/rows/kinds.h"

namespace kyt::llx {
namespace {

// == against strings, dicts and lists of strings.
Rows equality() {
  using namespace types;
  return {
      Op("==", String, stringsliceEqString),
      Op("==", Dict, stringsliceEqDict),
      Op("==", Array(String), stringsliceEqArrayString),
  };
}

}  // namespace

Rows StringSliceRows() { return Join({equality()}); }

}  // namespace kyt::llx
