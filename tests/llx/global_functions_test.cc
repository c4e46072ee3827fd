// The global functions: conversions, conditionals, assertions and their argument checks.
#include "llx/global_functions.h"

#include <gtest/gtest.h>

#include <functional>

#include "llx/code.h"
#include "llx/testing/run.h"
#include "types/score.h"
#include "types/text.h"

namespace kyt::llx {
namespace {

using testing::Arg;
using testing::CodeBuilder;
using testing::Params;
using testing::RunCode;
using types::HostValue;
namespace lit = testing::lit;

// The value as "type:text", or "error:text".
std::string show(const RawDataPtr& v) {
  // A missing report becomes text too, so a call that reported nothing fails its comparison with a
  // readable message instead of dereferencing null.
  if (!v) return "<no report>";
  // Both parts must hold: a report that carries an error beside a real value is shown as that
  // value, and its error does not appear in the text.
  if (v->Error && v->Value.IsNone()) return "error:" + v->Error->Message();
  return v->Type.Label() + ":" + types::StringifyValue(v->Value, v->Type);
}

// Builds a program whose one entry point is this call, runs it and renders the report with show.
// The id that Global returns serves twice, as the entry point and as the key for reading the
// result.
std::string callOnce(const std::string& fn, std::vector<Arg> args) {
  CodeBuilder b;
  uint64_t call = b.Global(fn, std::move(args));
  b.Entrypoint(call);
  return show(RunCode(b).Value(call));
}

TEST(GlobalFunctions, Conversions) {
  struct Case {
    const char* fn;
    Arg arg;
    std::string want;
  };
  // Expected texts fix the edge behavior. Floats print with two decimals, so 3.14159 gives 3.14;
  // floats become ints by dropping the fraction, so -2.9 gives -2, and 1e300 stops at the largest
  // int64. Text is true only when it reads exactly "true", and a leading space makes a number
  // invalid.
  const Case cases[] = {
      {"string", lit::Float(3.14159), "string:3.14"},
      {"string", lit::Float(2), "string:2.00"},
      {"string", lit::Float(-0.5), "string:-0.50"},
      {"string", lit::Int(7), "string:7"},
      {"string", lit::Bool(true), "string:true"},
      {"string", lit::List(types::Int, {lit::Int(1)}), "null:null"},
      {"$regex", lit::Int(7), "regex:/7/"},
      {"bool", lit::Str("TRUE"), "bool:false"},
      {"bool", lit::Str("true"), "bool:true"},
      {"bool", lit::Float(0.0), "bool:false"},
      {"bool", lit::Int(-3), "bool:true"},
      {"int", lit::Str("12x"), "error:parsing \"12x\": invalid syntax"},
      {"int", lit::Str("99999999999999999999"),
       "error:parsing \"99999999999999999999\": value out of range"},
      {"int", lit::Str("-42"), "int:-42"},
      {"int", lit::Float(2.9), "int:2"},
      {"int", lit::Float(-2.9), "int:-2"},
      {"int", lit::Float(1e300), "int:9223372036854775807"},
      {"int", lit::Bool(true), "int:1"},
      {"float", lit::Str("0x1p-2"), "float:0.25"},
      {"float", lit::Str("1e400"), "error:parsing \"1e400\": value out of range"},
      {"float", lit::Str(" 1"), "error:parsing \" 1\": invalid syntax"},
      {"float", lit::Int(3), "float:3"},
      {"dict", lit::Null(), "null:null"},
      {"dict", lit::Str("x"), "dict:x"},
      {"typeof", lit::List(types::String, {}), "string:[]string"},
      {"return", lit::Int(5), "int:5"},
  };
  for (const Case& c : cases) {
    // Many rows share a function name, so the trace adds the wanted text to tell them apart.
    SCOPED_TRACE(std::string(c.fn) + " " + c.want);
    EXPECT_EQ(callOnce(c.fn, {c.arg}), c.want);
  }
}

TEST(GlobalFunctions, DictOfAListKeepsTheList) {
  CodeBuilder b;
  uint64_t call = b.Global("dict", {lit::List(types::Int, {lit::Int(1), lit::Int(2)})});
  b.Entrypoint(call);
  RawDataPtr v = RunCode(b).Value(call);
  ASSERT_TRUE(v);
  // The conversion relabels the type and leaves the value alone: it is still a list pointer with
  // both elements, not a map.
  EXPECT_EQ(v->Type, types::Dict);
  EXPECT_EQ(v->Value.As<types::ListPtr>()->size(), 2u);
}

TEST(GlobalFunctions, ArgumentCounts) {
  struct Case {
    const char* fn;
    size_t n;
    std::string want;
  };
  // Messages are matched exactly, with their differing capitals and backquotes. The one argument
  // given to switch is the value to compare, which is why the message speaks of no arguments. A
  // block call fails at either count, with a different message for each, while return without
  // arguments yields null and no error.
  const Case cases[] = {
      {"expect", 2, "error:Called expect with 2 arguments, expected 1"},
      {"if", 2, "error:Called if with 2 arguments, expected at least 3"},
      {"switch", 1, "error:called switch with no arguments, expected at least one case statement"},
      {"score", 0, "error:Called `score` with 0 arguments, expected one"},
      {"typeof", 2, "error:Called `typeof` with 2 arguments, expected one"},
      {"{}", 2, "error:Called block with 2 arguments, expected 1"},
      {"{}", 1, "error:NOT YET BLOCK CALL"},
      {"string", 0, "error:Called `string` with 0 arguments, expected one"},
      {"$regex", 2, "error:Called `regex` with 2 arguments, expected one"},
      {"int", 2, "error:Called `int` with 2 arguments, expected one"},
      {"float", 2, "error:Called `float` with 2 arguments, expected one"},
      {"bool", 2, "error:Called `bool` with 2 arguments, expected one"},
      {"dict", 2, "error:Called `dict` with 2 arguments, expected one"},
      {"createResource", 2, "error:called `createResource` with invalid number of arguments"},
      {"return", 0, "null:null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    // Every argument is the int 1, which is the wrong type for several of these functions. Expect
    // with two ints must therefore complain about the count before it looks at the types.
    EXPECT_EQ(callOnce(c.fn, std::vector<Arg>(c.n, lit::Int(1))), c.want);
  }
}

TEST(GlobalFunctions, ExpectAndScore) {
  EXPECT_EQ(callOnce("expect", {lit::Bool(false)}), "bool:false");
  // An int is not taken as a truth value here, although the bool conversion turns nonzero ints
  // into true.
  EXPECT_EQ(callOnce("expect", {lit::Int(1)}),
            "error:called expect body with wrong type, it should be a boolean (type mismatch)");
  EXPECT_EQ(callOnce("score", {lit::Int(101)}), "error:Not a valid score (101)");
  EXPECT_EQ(callOnce("score", {lit::Str("nope")}),
            "error:cannot parse this CVSS vector into a Korvat score");

  // Both calls share one program and each is an entry point, so one run reports both under their
  // own ids.
  CodeBuilder b;
  uint64_t bare = b.Global("score", {lit::Bool(true)});
  uint64_t fifty = b.Global("score", {lit::Float(50.9)});
  b.Entrypoint(bare);
  b.Entrypoint(fifty);
  auto run = RunCode(b);
  EXPECT_EQ(run.Value(bare)->Type, types::Score);
  EXPECT_EQ(run.Value(bare)->Value.As<types::Bytes>().data, "") << "a score with no bytes";
  // The fraction is dropped before the score is encoded: 50.9 must give the same bytes as 50,
  // where rounding would give those of 51.
  EXPECT_EQ(run.Value(fifty)->Value.As<types::Bytes>().data, *types::scoreVector(50));
}

// if (cond) { "then" } else { "else" } with conditions and arguments counted out.
TEST(GlobalFunctions, If) {
  // Makes a block body that returns a fixed text. The lambda keeps just the pointer, so the text
  // must outlive the building of the block, as string literals do.
  auto text = [](const char* s) {
    return [s](CodeBuilder& fb, const Params&) { fb.Entrypoint(fb.Value(lit::Str(s))); };
  };
  struct Case {
    const char* what;
    std::vector<bool> conditions;
    bool withElse;
    std::string want;  // the entry point's text, or "null"
  };
  const Case cases[] = {
      {"true", {true}, false, "first"},
      {"false without else", {false}, false, "null"},
      {"false with else", {false}, true, "else"},
      {"the second condition", {false, true}, true, "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    // All three blocks exist in every case, used or not, and each returns its own text, so a wrong
    // branch shows up by name.
    uint64_t first = b.SingleValueBlock(0, text("first"));
    uint64_t second = b.SingleValueBlock(0, text("second"));
    uint64_t otherwise = b.SingleValueBlock(0, text("else"));
    std::vector<Arg> args;
    // Each condition adds three arguments: the condition, its block and the block's arguments.
    // Conditions after the first all use the second block, so a case with three of them could not
    // tell the last two apart.
    for (size_t i = 0; i < c.conditions.size(); ++i) {
      args.push_back(lit::Bool(c.conditions[i]));
      args.push_back(lit::Fn(i == 0 ? first : second));
      args.push_back(lit::BlockArgs());
    }
    // The else branch has no condition and adds two arguments, so two conditions with an else make
    // 3 + 3 + 2 = 8.
    if (c.withElse) {
      args.push_back(lit::Fn(otherwise));
      args.push_back(lit::BlockArgs());
    }
    uint64_t call = b.Global("if", args);
    b.Entrypoint(call);
    RawDataPtr v = RunCode(b).Value(call);
    // When no branch is taken there must still be a report, one whose value prints as "null".
    ASSERT_TRUE(v);
    EXPECT_EQ(types::StringifyValue(v->Value, v->Type), c.want);
  }
}

TEST(GlobalFunctions, IfOnAConditionWithAnError) {
  CodeBuilder b;
  // The text "x" does not parse as an int, so the condition reaches the if as a reference to a
  // failed step.
  uint64_t bad = b.Global("int", {lit::Str("x")});
  uint64_t blk = b.SingleValueBlock(
      0, [](CodeBuilder& fb, const Params&) { fb.Entrypoint(fb.Value(lit::Int(1))); });
  uint64_t call = b.Global("if", {lit::Ref(bad), lit::Fn(blk), lit::BlockArgs()});
  b.Entrypoint(call);
  auto run = RunCode(b);
  RawDataPtr v = run.Value(call);
  ASSERT_TRUE(v);
  // This compares pointers, so a freshly made report holding null would not pass.
  EXPECT_EQ(v, types::SharedNull()) << "the shared null; the error is the step's";
}

// switch (42) { case c: block(value) ... default: block() }. A literal bool condition marks the
// default; cases are computed values.
TEST(GlobalFunctions, Switch) {
  enum Arm { kTrue, kFalse, kDefault };
  struct Case {
    const char* what;
    std::vector<Arm> arms;
    std::string want;
  };
  const Case cases[] = {
      {"a default before a true case: the case, with the value", {kDefault, kTrue}, "42 (arm 1)"},
      {"no true case: the default, without the value", {kFalse, kDefault}, "default"},
      {"no true case and no default", {kFalse, kFalse}, "null"},
      {"the first true case", {kFalse, kTrue, kTrue}, "42 (arm 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    // The value and both conditions are steps of their own and are passed by reference; that sets
    // a computed true apart from the literal true that marks a default.
    uint64_t value = b.Value(lit::Int(42));
    uint64_t yes = b.Value(lit::Bool(true));
    uint64_t no = b.Value(lit::Bool(false));
    // The default block takes no parameters, while the case blocks below take one, the value being
    // switched on.
    uint64_t fallback = b.SingleValueBlock(
        0, [](CodeBuilder& fb, const Params&) { fb.Entrypoint(fb.Value(lit::Str("default"))); });
    std::vector<uint64_t> arms;
    std::vector<Arg> args = {lit::Ref(value)};
    for (size_t i = 0; i < c.arms.size(); ++i) {
      // Each case block shows the value it got and which arm it is.
      uint64_t blk = b.SingleValueBlock(1, [i](CodeBuilder& fb, const Params& p) {
        uint64_t got = fb.Global("string", {lit::Ref(p[0])});
        // The index is a datapoint beside the entry point. Without it the case blocks would all
        // have the same contents.
        fb.Datapoint(fb.Value(lit::Str(std::to_string(i))));
        fb.Entrypoint(got);
      });
      // The block is recorded even for a default arm, whose call uses the fallback instead, so
      // that positions in this list match those in the case's arms.
      arms.push_back(blk);
      args.push_back(c.arms[i] == kDefault ? lit::Bool(true)
                                           : lit::Ref(c.arms[i] == kTrue ? yes : no));
      args.push_back(lit::Fn(c.arms[i] == kDefault ? fallback : blk));
      args.push_back(lit::BlockArgs());
    }
    uint64_t call = b.Global("switch", args);
    b.Entrypoint(call);
    // The block executors are examined after the run, so this variant is used in place of RunCode.
    auto run = testing::RunCodeKeepingRuns(b);
    RawDataPtr v = run.Value(call);
    ASSERT_TRUE(v);
    std::string got = types::StringifyValue(v->Value, v->Type);
    // Which case block ran: the run whose block executor belongs to it.
    for (const auto& e : run.executor->blockExecutors()) {
      // Each executor that belongs to a case block adds a tag. With arms false, true, true the
      // wanted text has one tag, which also proves that the second true case did not run.
      for (size_t i = 0; i < arms.size(); ++i) {
        if (e->blockRef() == arms[i]) got += " (arm " + std::to_string(i) + ")";
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(GlobalFunctions, CreateResource) {
  auto rt = std::make_shared<testing::FakeRuntime>();
  CodeBuilder b;
  uint64_t self = b.Value(lit::Int(0));
  // After the reference come name and value pairs, here id and x. The type to create is taken from
  // the call's return type, and the two together give the id "sshd/x".
  uint64_t made = b.Global("createResource", {lit::Ref(self), lit::Str("id"), lit::Str("x")},
                           types::Resource("sshd"));
  // A single argument passes the count check, so this reaches the check that the first argument is
  // a reference.
  uint64_t notRef = b.Global("createResource", {lit::Int(1)}, types::Resource("sshd"));
  b.Entrypoint(made);
  b.Entrypoint(notRef);
  auto run = RunCode(b, rt);
  EXPECT_EQ(run.Value(made)->Value.As<types::ResourcePtr>()->KytID(), "sshd/x");
  EXPECT_EQ(show(run.Value(notRef)),
            "error:called `createResource` with invalid arguments: expected ref");

  CodeBuilder bad;
  uint64_t s = bad.Value(lit::Int(0));
  // The arguments are valid but the return type is not a resource. That is raised as a panic out
  // of the run, not reported as an error value.
  bad.Entrypoint(bad.Global("createResource", {lit::Ref(s)}, types::Int));
  EXPECT_THROW(RunCode(bad), kyt::Panic);
}

TEST(GlobalFunctions, TheTable) {
  const auto& t = globalFunctionTable();
  // This checks presence only: an extra table entry does not fail it, so a new function has to be
  // added to this list by hand.
  for (const char* name : {"expect", "if", "switch", "score", "typeof", "{}", "return",
                           "createResource", "string", "$regex", "float", "int", "bool", "dict"}) {
    EXPECT_TRUE(t.contains(name)) << name;
  }
}

}  // namespace
}  // namespace kyt::llx
