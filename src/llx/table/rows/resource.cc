// Resource values: null tests and the methods of list resources and of the resource `parse`.
#include "llx/resource_functions.h"
#include "llx/table/rows/kinds.h"
#include "llx/wrappers.h"

namespace kyt::llx {

Rows ResourceRows() {
  using namespace types;
  return Join({
      Ops({"=="}, {Nil, Empty}, bindingEqNil),
      Ops({"!="}, {Nil, Empty}, bindingNeqNil),
      Unlabelled({
          Method("where", resourceWhereV2),
          Method("$whereNot", resourceWhereNotV2),
          Method("sample", resourceSample),
          Method("map", resourceMapV2),
          Method("length", resourceLengthV2),
          Method("{}", resourceBlockCallV2),
          Keyed(ParseKey(".date"), resourceDateV2, ""),
          Keyed(ParseKey(".duration"), resourceDuration, ""),
      }),
  });
}

}  // namespace kyt::llx
