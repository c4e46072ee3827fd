// Version values.
#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_version.h"
#include "llx/table/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != against null and empty.
Rows equality() {
  using namespace types;
  // These are the string handlers, shared with the string, regex and IP rows.
  return {
      Op("==", Nil, stringCmpNilV2),
      Op("!=", Nil, stringNotNilV2),
      Op("==", Empty, stringCmpEmptyV2),
      Op("!=", Empty, stringNotEmptyV2),
  };
}

// == != < <= > >= against versions and strings, and the methods.
Rows operators() {
  using namespace types;
  // Ops makes one row per listed type, so each operator here yields two rows with the same
  // handler. A string on the left is covered by TextVersionRows instead. Unlabelled wraps epoch
  // alone; inRange keeps its label.
  return Join({
      Ops({"=="}, {types::Version, String}, versionCmpVersion),
      Ops({"!="}, {types::Version, String}, versionNotVersion),
      Ops({"<"}, {types::Version, String}, versionLTversion),
      Ops({">"}, {types::Version, String}, versionGTversion),
      Ops({"<="}, {types::Version, String}, versionLTEversion),
      Ops({">="}, {types::Version, String}, versionGTEversion),
      {Unlabelled(Method("epoch", versionEpoch)), Method("inRange", versionInRange)},
  });
}

}  // namespace

Rows VersionRows() { return Join({equality(), operators()}); }

}  // namespace kyt::llx
