// Version values: precedence through every operator row, epochs, inRange and version().
#include "llx/scalar/builtin_version.h"

#include <gtest/gtest.h>

#include "llx/table/builtin_table.h"
#include "llx/testing/run.h"

namespace kyt::llx {
namespace {

using testing::CallBuiltin;
using testing::CodeBuilder;
using testing::Key;
using testing::RunCode;
using testing::Step;
namespace lit = testing::lit;

// Uses EXPECT rather than ASSERT because an ASSERT cannot return from a function that has a
// result. A missing value is recorded as a failure and then read as false, so the caller's
// comparison may still pass but the test does not.
bool boolOf(const Outcome& o) {
  EXPECT_TRUE(o.value) << (o.error ? o.error->Message() : "no value");
  if (!o.value) return false;
  // The streamed message is evaluated only when the expectation fails, so Error is dereferenced
  // only when it is set.
  EXPECT_FALSE(o.value->Error) << o.value->Error->Message();
  return o.value->Value.As<bool>();
}

struct Pair {
  const char* left;
  const char* right;
  // Only the sign counts: negative when left comes first, 0 when neither does.
  int order;  // of left against right
  // Decides "==" and "!=", which go by the text and not by precedence. For "1.0" and "1.0.0" the
  // order is 0, so "<=" and ">=" are true while "==" is false.
  bool sameText;
};

// The precedence table: each pair is checked with all six operators, under the version, string
// and dict rows alike.
const Pair kPairs[] = {
    {"1.0", "1.0.0", 0, false},
    {"v1.2.3", "1.2.3", 0, false},
    {"1.2.3", "1.2.3", 0, true},
    {"1.2.3-beta", "1.2.3", -1, false},
    {"1.2.3-alpha.2", "1.2.3-alpha.10", -1, false},
    {"1.2.3+build5", "1.2.3+build6", 0, false},
    {"2:1.0", "1:9.9", 1, false},
    {"1:0.1", "9.9", 1, false},
    {"1:1.0", "1!1.0", 0, false},
    {"abc", "abd", -1, false},
    {"1.0", "abc", -1, false},
    {"1.2.3.4", "1.10", 1, false},  // one side is text: bytewise, so 2 > 1
    {"1:abc", "2.0", -1, false},    // no epoch form without a version after it
    {"0:1.5", "1.5", 0, false},
    {"10.0.0", "9.0.0", 1, false},
};

// Each pair runs under six operators and four pairings of operand types, and all four must give
// the same answer, so a change to one row that is not made in the others shows up here.
TEST(Versions, PrecedenceThroughEveryOperator) {
  struct Op {
    const char* op;
    // A plain function pointer is enough because the lambdas capture nothing.
    bool (*want)(const Pair&);
  };
  const Op ops[] = {
      {"==", [](const Pair& p) { return p.sameText; }},
      {"!=", [](const Pair& p) { return !p.sameText; }},
      {"<", [](const Pair& p) { return p.order < 0; }},
      {"<=", [](const Pair& p) { return p.order <= 0; }},
      {">", [](const Pair& p) { return p.order > 0; }},
      {">=", [](const Pair& p) { return p.order >= 0; }},
  };
  for (const Pair& p : kPairs) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(p.left) + " " + op.op + " " + p.right);
      bool want = op.want(p);
      EXPECT_EQ(boolOf(CallBuiltin(types::VersionData(p.left), Key(op.op, types::Version),
                                   {lit::Version(p.right)})),
                want)
          << "version against version";
      // The operator key carries the type of the right operand, so the same left version reaches a
      // different row here than in the check above.
      EXPECT_EQ(boolOf(CallBuiltin(types::VersionData(p.left), Key(op.op, types::String),
                                   {lit::Str(p.right)})),
                want)
          << "version against string";
      EXPECT_EQ(boolOf(CallBuiltin(types::StringData(p.left), Key(op.op, types::Version),
                                   {lit::Version(p.right)})),
                want)
          << "string against version";
      // The dict has to hold a string for this row to compare; what happens with another content
      // is checked in ADictHoldingNoTextCarriesAnError.
      EXPECT_EQ(boolOf(CallBuiltin(types::DictData(std::string(p.left)), Key(op.op, types::Version),
                                   {lit::Version(p.right)})),
                want)
          << "dict against version";
    }
  }
}

// Even "!=" is false when one side is null, so it is not the negation of "==" here.
TEST(Versions, NullsGiveFalseWithoutWaiting) {
  for (const char* op : {"==", "!=", "<", ">="}) {
    SCOPED_TRACE(op);
    CodeBuilder b;
    // The operand is passed by reference and its chunk is not computed in this test, so a handler
    // that needs it has to answer with a wait.
    uint64_t later = b.Value(lit::Version("1.0"));
    uint64_t call = b.Call(0, Key(op, types::Version), {lit::Ref(later)});
    uint64_t nullRight = b.Call(0, Key(op, types::Version), {lit::Null()});
    Step s(b);
    auto entry = *BuiltinFunctionV2(types::Version, Key(op, types::Version));
    Outcome o = s.Call(entry->f, types::NewData(types::Version, {}), call);
    EXPECT_FALSE(boolOf(o)) << "a null left side answers at once";
    // With a left side present the same call must ask for its operand, and the wait names the
    // chunk it needs.
    EXPECT_EQ(s.Call(entry->f, types::VersionData("1.0"), call).wait, later);
    // A literal null on the right needs no waiting and gives false straight away.
    EXPECT_FALSE(boolOf(s.Call(entry->f, types::VersionData("1.0"), nullRight)));
  }
}

// The failure travels inside the value: the call yields a bool record with no content and an
// Error, not a failed outcome as inRange does for a bad bound.
TEST(Versions, ADictHoldingNoTextCarriesAnError) {
  Outcome o =
      CallBuiltin(types::DictData(int64_t{5}), Key("<", types::Version), {lit::Version("1.0")});
  ASSERT_TRUE(o.value);
  EXPECT_EQ(o.value->Type, types::Bool);
  EXPECT_TRUE(o.value->Value.IsNone());
  ASSERT_TRUE(o.value->Error);
  EXPECT_EQ(o.value->Error->Message(), "cannot compare versions: expected a text, got int64");
}

// An epoch counts only if digits stand before the ":" or "!" and a version follows, so "1:abc" and
// ":1.0" give 0. Leading zeros are accepted, as in "007:1.0". The largest epoch is 2147483647; one
// more, and the answer falls back to 0 without an error.
TEST(Versions, Epoch) {
  const std::pair<const char*, int64_t> cases[] = {
      {"3:2.0.1", 3},        {"3!2.0.1", 3},         {"1.0", 0},
      {"1:abc", 0},          {"99999999999:1.0", 0}, {"2147483647:1.0", 2147483647},
      {"2147483648:1.0", 0}, {"007:1.0", 7},         {":1.0", 0},
  };
  for (const auto& [text, epoch] : cases) {
    SCOPED_TRACE(text);
    Outcome o = CallBuiltin(types::VersionData(text), "epoch");
    ASSERT_TRUE(o.value);
    EXPECT_EQ(o.value->Value.As<int64_t>(), epoch);
  }
  // A null version gives a null int, and the error it carried is passed on unchanged.
  Outcome null = CallBuiltin(types::NewData(types::Version, {}, kyt::Error::New("gone")), "epoch");
  ASSERT_TRUE(null.value);
  EXPECT_EQ(null.value->Type, types::Int);
  EXPECT_TRUE(null.value->Value.IsNone());
  EXPECT_EQ(null.value->Error->Message(), "gone");
  // The kind records which separator was used, which is what lets version() tell the two epoch
  // styles apart. A text with an epoch prefix but no version after it is kUnparsed, not an epoch
  // kind.
  EXPECT_EQ(NewVersion("1!2.0").kind, Version::kEpochBang);
  EXPECT_EQ(NewVersion("1:2.0").kind, Version::kEpochColon);
  EXPECT_EQ(NewVersion("2.0").kind, Version::kSemver);
  EXPECT_EQ(NewVersion("1:x").kind, Version::kUnparsed);
}

TEST(Versions, InRange) {
  struct Case {
    const char* version;
    std::vector<testing::Arg> bounds;
    int want;  // 1 true, 0 false, -1 the error below
    const char* error = "";
  };
  const Case cases[] = {
      {"1.5.0", {lit::Str("1.0"), lit::Str("2.0")}, 1},
      {"2.0.0", {lit::Str("1.0"), lit::Str("2.0")}, 1},
      {"2.0.1", {lit::Str("1.0"), lit::Str("2.0")}, 0},
      {"1.5.0", {lit::Str(">1.6"), lit::Str("2.0")}, 0},
      {"1.5.0-rc1", {lit::Str("1.0"), lit::Str("2.0")}, 0},
      {"1.5.0-rc1", {lit::Str("1.0.0-0"), lit::Str("<2.0.0")}, 0},  // each bound by itself
      {"1.5.0-rc1", {lit::Str("1.0.0-0"), lit::Str("<2.0.0-0")}, 1},
      {"1.5.0", {lit::Str("  < 2.0 ")}, 1},
      {"2.5.0", {lit::Str("\t<2.0\n")}, 0},
      {"0:1.5.0", {lit::Str("1.0"), lit::Str("2.0")}, 1},
      {"1.5.0",
       {lit::Str("^1.2"), lit::Str("2.0")},
       -1,
       "inRange was called with an invalid constraint: '>= ^1.2'"},
      {"1.5.0",
       {lit::Str("~1.2 || ^1")},
       -1,
       "inRange was called with an invalid constraint: '>= ~1.2 || ^1'"},
      {"1.5.0", {lit::Str(">=1.0, <1.2 || >=1.4")}, 1},
      {"1.5.0", {lit::Str("2.0"), lit::Str("=bad")}, 0},  // later bounds are not read
      {"1.5.0", {}, 1},
      {"2:1.0",
       {lit::Str("1.0")},
       -1,
       "inRange is only supported on comparable versions (epoch doesn't work yet)"},
      {"abc",
       {lit::Str("1.0")},
       -1,
       "inRange is only supported on comparable versions (semver or similar)"},
      {"1.5.0", {lit::Str("=1.0")}, -1, "inRange was called with an invalid constraint: '>= =1.0'"},
      {"1.5.0", {lit::Str("   ")}, -1, "inRange was called with an invalid constraint: '>= '"},
      {"1.5.0",
       {lit::Bool(true)},
       -1,
       "incorrect type for argument in `inRange` call (expected string)"},
      {"1.5.0",
       {lit::Str("1.0"), lit::Null()},
       -1,
       "incorrect type for argument in `inRange` call (expected string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Outcome o = CallBuiltin(types::VersionData(c.version), "inRange", c.bounds);
    // A bad bound or a version that cannot be compared fails the call itself: the outcome has an
    // error and no value.
    if (c.want < 0) {
      ASSERT_TRUE(o.error.has_value());
      EXPECT_EQ(o.error->Message(), c.error);
      EXPECT_FALSE(o.value);
      continue;
    }
    ASSERT_TRUE(o.value);
    // Compares the records and not their content, so a newly built bool with the right answer
    // would fail.
    EXPECT_EQ(o.value, c.want ? types::SharedTrue() : types::SharedFalse()) << "the shared values";
  }
}

// A null version answers with a null bool that keeps its error, and does so before the bound is
// computed.
TEST(Versions, InRangeOfANullReadsNoBound) {
  CodeBuilder b;
  uint64_t later = b.Value(lit::Str("1.0"));
  uint64_t call = b.Call(0, "inRange", {lit::Ref(later)});
  Step s(b);
  Outcome o =
      s.Call(versionInRange, types::NewData(types::Version, {}, kyt::Error::New("x")), call);
  ASSERT_TRUE(o.value);
  EXPECT_TRUE(o.value->Value.IsNone());
  EXPECT_EQ(o.value->Type, types::Bool);
  EXPECT_EQ(o.value->Error->Message(), "x");
  // The same call on a real version does need the bound, which proves that the answer above came
  // without it.
  EXPECT_EQ(s.Call(versionInRange, types::VersionData("1.5"), call).wait, later);
}

// A text that does not fit the requested type still yields a version holding that text, with the
// error attached. Only wrong arguments or an unknown type leave the value empty. Type names match
// in any case, as "DEBIAN" shows.
TEST(Versions, TheGlobalVersionCall) {
  using testing::Arg;
  // Builds the options map for a call, with "type" as its one key.
  auto type = [](const char* t) { return lit::Map(types::String, {{"type", lit::Str(t)}}); };
  struct Case {
    const char* what;
    std::vector<Arg> args;
    const char* value;  // the version text, or null when the call fails
    const char* error;  // carried by the value, or the call's error
  };
  const Case cases[] = {
      {"a plain version", {lit::Str("1.2.3")}, "1.2.3", ""},
      {"debian takes semantic versions", {lit::Str("1.2.3"), type("debian")}, "1.2.3", ""},
      {"debian takes the colon epoch", {lit::Str("1:2.3"), type("DEBIAN")}, "1:2.3", ""},
      {"debian refuses the bang epoch",
       {lit::Str("1!2.3"), type("debian")},
       "1!2.3",
       "version '1!2.3' is not a debian version"},
      {"python takes the bang epoch", {lit::Str("1!2.3"), type("python")}, "1!2.3", ""},
      {"python refuses text",
       {lit::Str("abc"), type("python")},
       "abc",
       "version 'abc' is not a python version"},
      {"semver refuses epochs",
       {lit::Str("1:2.3.4"), type("semver")},
       "1:2.3.4",
       "version '1:2.3.4' is not a semantic version"},
      {"all takes anything", {lit::Str("abc"), type("all")}, "abc", ""},
      {"other keys do not count",
       {lit::Str("abc"), lit::Map(types::String, {{"kind", lit::Str("semver")}})},
       "abc",
       ""},
      {"an unknown type",
       {lit::Str("1.0"), type("rpm")},
       nullptr,
       "unsupported `type=rpm` in `version` call"},
      {"no argument", {}, nullptr, "called `version` with no arguments, expected one"},
      {"not a text",
       {lit::Int(1)},
       nullptr,
       "called `version` with unsupported type (expected string)"},
      {"a second text",
       {lit::Str("1.0"), lit::Str("semver")},
       nullptr,
       "called `version` with unknown argument, expected one string"},
      {"a type that is no text",
       {lit::Str("1.0"), lit::Map(types::Int, {{"type", lit::Int(1)}})},
       nullptr,
       "unsupported `type` value in `version` call"},
  };
  for (const Case& c : cases) {
    // Both names must behave alike, down to the messages, which say `version` even when the call
    // was made through `semver`.
    for (const char* name : {"version", "semver"}) {
      SCOPED_TRACE(std::string(c.what) + " via " + name);
      CodeBuilder b;
      uint64_t call = b.Global(name, c.args);
      b.Entrypoint(call);
      auto run = RunCode(b);
      types::RawDataPtr v = run.Value(call);
      // A failed call also leaves a record for its chunk, so there is a value to inspect in either
      // case.
      ASSERT_TRUE(v);
      if (c.value == nullptr) {
        EXPECT_TRUE(v->Value.IsNone());
        ASSERT_TRUE(v->Error);
        EXPECT_EQ(v->Error->Message(), c.error);
        continue;
      }
      EXPECT_EQ(v->Type, types::Version);
      EXPECT_EQ(v->Value.As<std::string>(), c.value);
      // An empty expected text stands for a version without an error.
      EXPECT_EQ(v->Error ? v->Error->Message() : "", c.error);
    }
  }
}

}  // namespace
}  // namespace kyt::llx
