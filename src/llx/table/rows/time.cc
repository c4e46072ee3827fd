// Time values.
#include "llx/collection/builtin_dict_arithmetic.h"
#include "llx/scalar/builtin_equality.h"
#include "llx/scalar/builtin_logical.h"
#include "llx/scalar/builtin_number_methods.h"
#include "llx/scalar/builtin_time.h"
#include "llx/table/rows/kinds.h"

namespace kyt::llx {
namespace {

// == and != against times, null and empty.
Rows equality() {
  using namespace types;
  // One handler answers for both null and empty, so the two cannot differ for a time.
  return Join({
      Ops({"=="}, {Nil, Empty}, timeCmpNilV2),
      Ops({"!="}, {Nil, Empty}, timeNotNilV2),
      {Op("==", Time, timeCmpTimeV2), Op("!=", Time, timeNotTimeV2)},
  });
}

// < <= > >= with times.
Rows ordering() {
  using types::Time;
  return {
      Op("<", Time, timeLTTimeV2),
      Op("<=", Time, timeLTETimeV2),
      Op(">", Time, timeGTTimeV2),
      Op(">=", Time, timeGTETimeV2),
  };
}

// - and + with times, * with numbers.
Rows arithmetic() {
  using namespace types;
  // The products are marked as times, while the difference and the sum of two times carry no
  // Typed. Only a time on the left is covered: 2 * time goes through intTimesTimeV2 in the int
  // rows, so a change in scaling has to be made on both sides.
  return {
      Op("-", Time, timeMinusTimeV2),
      Op("+", Time, timePlusTimeV2),
      Typed(Op("*", Int, timeTimesIntV2), Time),
      Typed(Op("*", Float, timeTimesFloatV2), Time),
  };
}

// * with dicts.
Rows dictArithmetic() { return {Typed(Op("*", types::Dict, timeTimesDictV2), types::Time)}; }

// && and || with scalars, lists and maps.
Rows logical() {
  // The leading TimeTruth judges the bound time; the second one is for a time on the right.
  return LogicalRows<TimeTruth, BoolTruth, IntTruth, FloatTruth, StringTruth, RegexTruth, TimeTruth,
                     ArrayTruth, MapTruth>();
}

// && and || with dicts.
Rows dictLogical() { return LogicalRows<TimeTruth, DictTruth>(); }

// Methods.
Rows methods() {
  return {
      Method("seconds", timeSecondsV2), Method("minutes", timeMinutesV2),
      Method("hours", timeHoursV2),     Method("days", timeDaysV2),
      Method("unix", timeUnixV2),       Method("inRange", timeInRange),
  };
}

}  // namespace

Rows TimeRows() {
  // Dicts appear under * and the logical operators only: no family here compares a time with a
  // dict or a list.
  return Join({equality(), ordering(), arithmetic(), dictArithmetic(), logical(), dictLogical(),
               methods()});
}

}  // namespace kyt::llx
