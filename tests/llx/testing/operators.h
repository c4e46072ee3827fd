// Calls operators the way compiled code does, for tables of cases: `left op right` through the
// row of left's kind, the right side a chunk that is computed only when the handler asks for it.
//
//   Applied a = Apply("&&", Int(0), Float(1.5));
//   EXPECT_EQ(Describe(a.out), "bool false");
//   EXPECT_TRUE(a.resolvedRight);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "llx/table/builtin_table.h"
#include "llx/testing/operator_table.h"
#include "types/value.h"

namespace kyt::llx::testing {

// The key of `op` for a right side of the given kind: op and the kind byte, or the list form
// ⟨any⟩op⟨kind⟩ for "&&" and "||" of a list.
std::string OperatorKey(uint8_t leftKind, std::string_view op, uint8_t rightKind);

struct Applied {
  Outcome out;         // the answer, once the right side is computed if the handler asked for it
  bool resolvedRight;  // whether the handler asked for the right side
  bool skippedRight;   // whether the right side's chunk was marked as computed without a value
};
// A null `right` is never computed (its kind names the key): the answer is what the handler
// gives without it.
Applied Apply(std::string_view op, const types::RawDataPtr& left, const types::RawDataPtr& right);
Applied Apply(std::string_view op, const types::RawDataPtr& left, uint8_t uncomputedKind);

// The key a compiler gives `left op right`: op and the complete right type; for a list on the
// left the key that the bare operator's compile callback names (its failure as the error).
kyt::Result<std::string> TypedOperatorKey(std::string_view op, const types::Type& left,
                                          const types::Type& right);
// Apply through the typed key; a callback's failure is the answer's error.
Applied ApplyTyped(std::string_view op, const types::RawDataPtr& left,
                   const types::RawDataPtr& right);

// One row of a table: left op right gives want (as Describe writes it).
struct OpCase {
  const char* what;
  types::RawDataPtr left;
  const char* op;
  types::RawDataPtr right;
  const char* want;
};
// Applies every row, with its `what` and operator as the trace.
void Check(const std::vector<OpCase>& cases);

// An answer as text: "bool true", "int null", "float NaN", "time 2024-01-01T00:00:00Z",
// "[]int [1, 2]", "map[string]int {a: 1}", "[]int absent" (a list value without list),
// "time never future", "bool error: <message>", "shared true", "fail: <message>", "wait".
std::string Describe(const Outcome& o);

// Values for the tables.
namespace val {
types::RawDataPtr Null(const types::Type& t = types::Nil);  // a value of type t without value
types::RawDataPtr Empty();
types::RawDataPtr Bool(bool b);
types::RawDataPtr Int(int64_t n);
types::RawDataPtr Float(double f);
types::RawDataPtr Str(std::string s);
types::RawDataPtr Regex(std::string s);
// A time in UTC, or an absent instant.
types::RawDataPtr Time(int64_t year, int month, int day, int hour = 0, int minute = 0,
                       int second = 0, int32_t nanosecond = 0);
types::RawDataPtr AbsentTime();
types::RawDataPtr NeverFuture();
types::RawDataPtr NeverPast();
// A duration of whole seconds.
types::RawDataPtr Duration(int64_t seconds);
// A list of the element type holding these host values; a list value whose list is absent.
types::RawDataPtr List(const types::Type& element, std::vector<types::HostValue> elements);
types::RawDataPtr AbsentList(const types::Type& element);
// Lists of ints, maps of ints, by their number of elements.
types::RawDataPtr IntList(size_t n);
types::RawDataPtr IntMap(size_t n);
// A value whose host form does not match its type.
types::RawDataPtr Mistyped(const types::Type& t, types::HostValue v);
// A value carrying an error.
types::RawDataPtr Failed(const types::Type& t, std::string message);
}  // namespace val

}  // namespace kyt::llx::testing
