// String values. Every key here must also exist for dicts (the start-up check).
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != among scalars and against null and empty.
Rows equality() { return {}; }

// == != < <= > >= against versions.
Rows versionOperators() { return {}; }

// == and != against IP addresses.
Rows ipEquality() { return {}; }

// == and != against typed lists, and the fixed answers against lists.
Rows listEquality() { return {}; }

// == and != against dicts.
Rows dictEquality() { return {}; }

// < <= > >= with ints, floats and strings, and + with a string.
Rows ordering() { return {}; }

// < <= > >= with dicts.
Rows dictOrdering() { return {}; }

// && and || with scalars, lists and maps.
Rows logical() { return {}; }

// && and || with dicts.
Rows dictLogical() { return {}; }

// contains and the string methods.
Rows methods() { return {}; }

}  // namespace

Rows StringRows() {
  return Join({equality(), versionOperators(), ipEquality(), listEquality(), dictEquality(),
               ordering(), dictOrdering(), logical(), dictLogical(), methods()});
}

}  // namespace kyt::llx
