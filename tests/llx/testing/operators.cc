/*
 * Runs one built-in operator on hand-made operands and turns the outcome into short text for tests
 * to compare. Apply finds the table key from the operands' kinds and ApplyTyped from their whole
 * types; both then call the table's function through a Step, first with the right operand not yet
 * computed and again once it is stored, if the function waited for it. Describe writes the
 * outcome, and Check does this for a list of cases. The val functions make the operands, including
 * null, absent, mistyped and failed ones.
 */
#include "llx/testing/operators.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "llx/testing/code_builder.h"
#include "llx/testing/run.h"
#include "types/textforms.h"
#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::llx::testing {

using types::RawDataPtr;

// Lists have their own key form for && and ||. Other keys are the operator plus the code of the
// right kind, without element types.
std::string OperatorKey(uint8_t leftKind, std::string_view op, uint8_t rightKind) {
  if (leftKind == types::kArrayLike && (op == "&&" || op == "||")) {
    return ListLogicalKey(op, rightKind);
  }
  return OpKey(op, types::Type::Of(rightKind));
}

namespace {

Applied apply(const std::string& key, const RawDataPtr& left, const RawDataPtr& right) {
  auto entry = OperatorTable().Lookup(left->Type, key);
  // A key missing from the table throws, so it cannot be mistaken for an outcome of the operator.
  if (!entry) throw kyt::Panic(entry.error().Message());

  CodeBuilder b;
  // The 0 is a placeholder that gives the right operand a ref. The real operand is stored under
  // that ref further down.
  uint64_t rightRef = b.Value(lit::Int(0));
  uint64_t call = b.Call(0, key, {lit::Ref(rightRef)});
  Step s(b);
  Applied a{s.Call((*entry)->f, left, call), false, false};
  // Waiting on the right ref means the function needs that operand: it is stored and the function
  // called again. An operator that decides from the left alone gets no second call. With a null
  // right the wait itself is the outcome.
  if (a.out.wait == rightRef && right) {
    a.resolvedRight = true;
    s.Computed(rightRef, right);
    a.out = s.Call((*entry)->f, left, call);
  } else if (auto cached = s.executor().cache().Load(rightRef)) {
    // Nothing was stored for the right operand here, so a cached result holding no value was put
    // there by the function itself, marking the operand as skipped.
    a.skippedRight = cached->Result && cached->Result->Value.IsNone();
  }
  return a;
}

}  // namespace

// Both operands must be non-null, as their types choose the key. For a right side that does not
// arrive, use the overload taking a kind.
Applied Apply(std::string_view op, const RawDataPtr& left, const RawDataPtr& right) {
  return apply(OperatorKey(left->Type.KindByte(), op, right->Type.KindByte()), left, right);
}

Applied Apply(std::string_view op, const RawDataPtr& left, uint8_t uncomputedKind) {
  return apply(OperatorKey(left->Type.KindByte(), op, uncomputedKind), left, nullptr);
}

kyt::Result<std::string> TypedOperatorKey(std::string_view op, const types::Type& left,
                                          const types::Type& right) {
  // A left side that is not a list takes the right operand's whole type into the key. For a list,
  // the row under the bare operator, such as "==" with no type code, has a callback that works out
  // the key from both types.
  if (!left.IsArray()) return OpKey(op, right);
  auto bare = OperatorTable().Lookup(left, op);
  if (!bare) return kyt::Fail(bare.error());
  if (!(*bare)->Compiler) return kyt::Fail("no compile callback for " + std::string(op));
  return (*bare)->Compiler(left, right);
}

Applied ApplyTyped(std::string_view op, const RawDataPtr& left, const RawDataPtr& right) {
  auto key = TypedOperatorKey(op, left->Type, right->Type);
  // A key that cannot be worked out becomes a failed outcome, so tests can compare its message
  // through Describe.
  if (!key) return {Outcome::Fail(key.error()), false, false};
  return apply(*key, left, right);
}

namespace {

std::string timeText(const types::TimePtr& t) {
  if (!t) return "absent";
  // The two unbounded times are recognised before formatting so that they read as words. A time
  // that RFC 3339 formatting rejects falls back to its seconds.
  if (t->Equal(timex::UnboundedFutureTime())) return "never future";
  if (t->Equal(timex::UnboundedPastTime())) return "never past";
  auto text = t->In(timex::Zone::UTC()).RFC3339Nano();
  return text ? *text : "unix " + std::to_string(t->Seconds());
}

// Test values are shallow: lists and maps are written out element by element.
std::string hostText(const types::HostValue& h) {
  // Goes by the form the value holds, not by its declared type, so mistyped data shows what is
  // really inside. A null list or map pointer reads "absent", unlike an empty one, "[]" or "{}".
  if (h.IsNone()) return "null";
  if (const bool* b = h.If<bool>()) return *b ? "true" : "false";
  if (const int64_t* n = h.If<int64_t>()) return std::to_string(*n);
  if (const double* f = h.If<double>()) return types::ShortestFixed(*f);
  if (const std::string* s = h.If<std::string>()) return kyt::Quote(*s);
  if (const types::TimePtr* t = h.If<types::TimePtr>()) return timeText(*t);
  if (const types::ListPtr* l = h.If<types::ListPtr>()) {
    if (!*l) return "absent";
    std::string out = "[";
    for (size_t i = 0; i < (*l)->size(); ++i) out += (i ? ", " : "") + hostText((**l)[i]);
    return out + "]";
  }
  if (const types::StringMapPtr* m = h.If<types::StringMapPtr>()) {
    if (!*m) return "absent";
    std::string out = "{";
    // The text starts as "{", so a length above 1 means an entry is already written: a and b
    // holding 1 and 2 give "{a: 1, b: 2}".
    for (const auto& [k, v] : **m) out += (out.size() > 1 ? ", " : "") + k + ": " + hostText(v);
    return out + "}";
  }
  return h.FormName();
}

std::string valueText(const types::RawData& v) { return hostText(v.Value); }

}  // namespace

std::string Describe(const Outcome& o) {
  if (o.error) return "fail: " + o.error->Message();
  if (o.wait != 0) return "wait";
  if (!o.value) return "nothing";
  // Compares pointers, not values: a true result in an object of its own is written as its type
  // label and "true". Tests can thus tell whether an operator returned the shared object.
  if (o.value == types::SharedTrue()) return "shared true";
  if (o.value == types::SharedFalse()) return "shared false";
  const types::RawData& v = *o.value;
  std::string label = v.Type.Label();
  // Checked before the null test, so an error on a value that is also null is still shown.
  if (v.Error) return label + " error: " + v.Error->Message();
  if (v.Value.IsNone()) return label + " null";
  return label + " " + valueText(v);
}

void Check(const std::vector<OpCase>& cases) {
  for (const OpCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " (" << c.op << ")");
    EXPECT_EQ(Describe(Apply(c.op, c.left, c.right).out), c.want);
  }
}

namespace val {

RawDataPtr Null(const types::Type& t) { return types::NewData(t, types::HostValue()); }
RawDataPtr Empty() { return Null(types::Empty); }
RawDataPtr Bool(bool b) { return types::BoolData(b); }
RawDataPtr Int(int64_t n) { return types::IntData(n); }
RawDataPtr Float(double f) { return types::FloatData(f); }
RawDataPtr Str(std::string s) { return types::StringData(std::move(s)); }
RawDataPtr Regex(std::string s) { return types::RegexData(std::move(s)); }
RawDataPtr Time(int64_t year, int month, int day, int hour, int minute, int second,
                int32_t nanosecond) {
  return types::TimeData(timex::Time::FromCivil(year, month, day, hour, minute, second, nanosecond,
                                                timex::Zone::UTC()));
}
// Wraps a null TimePtr, which timeText writes as "absent", whereas Null(types::Time) is given an
// empty HostValue.
RawDataPtr AbsentTime() { return types::NewData(types::Time, types::HostValue(types::TimePtr())); }
RawDataPtr NeverFuture() { return types::TimeData(timex::UnboundedFutureTime()); }
RawDataPtr NeverPast() { return types::TimeData(timex::UnboundedPastTime()); }
RawDataPtr Duration(int64_t seconds) { return types::TimeData(timex::DurationToTime(seconds)); }
RawDataPtr List(const types::Type& element, std::vector<types::HostValue> elements) {
  return types::ArrayData(std::move(elements), element);
}
RawDataPtr AbsentList(const types::Type& element) {
  return types::NewData(types::Array(element), types::HostValue(types::ListPtr()));
}
// Gives n elements, each 1; IntMap does the same under the keys k0, k1 and so on, so IntMap(2)
// holds k0 and k1.
RawDataPtr IntList(size_t n) {
  return types::ArrayData(types::List(n, types::HostValue(1)), types::Int);
}
RawDataPtr IntMap(size_t n) {
  types::StringMap m;
  // fmt, not "k" + temporary: GCC 12 at -O3 takes that for an overlapping copy.
  for (size_t i = 0; i < n; ++i) m.emplace(fmt::format("k{}", i), types::HostValue(1));
  return types::MapData(std::move(m), types::Int);
}
RawDataPtr Mistyped(const types::Type& t, types::HostValue v) {
  return types::NewData(t, std::move(v));
}
RawDataPtr Failed(const types::Type& t, std::string message) {
  return types::ErrorData(t, kyt::Error::New(std::move(message)));
}

}  // namespace val

}  // namespace kyt::llx::testing
