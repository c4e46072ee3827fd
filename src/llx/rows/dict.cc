// Dict values, told apart by their host value at each call.
#include "llx/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != with null, empty, scalars, lists and dicts.
Rows equality() { return {}; }

// == != < <= > >= against versions.
Rows versionOperators() { return {}; }

// == and != against IP addresses.
Rows ipEquality() { return {}; }

// < <= > >= with ints, floats, strings and dicts.
Rows ordering() { return {}; }

// && and || with every kind.
Rows logical() { return {}; }

// + with a string, + - * / with numbers, * with a time.
Rows arithmetic() { return {}; }

// Methods, contains, in, notIn, find and notEmpty.
Rows methods() { return {}; }

}  // namespace

Rows DictRows() {
  return Join({equality(), versionOperators(), ipEquality(), ordering(), logical(), arithmetic(),
               methods()});
}

}  // namespace kyt::llx
