// IP rows: the methods on IPv4, IPv6 and mapped addresses, nulls, inRange, == and !=, and ip().
#include "llx/scalar/builtin_ip.h"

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
using types::HostValue;
namespace lit = testing::lit;

RawDataPtr ip(const char* text) { return types::IPData(types::ParseIP(text)); }

// The host value of an answer as text, whatever its kind.
std::string shown(const Outcome& o) {
  // The error comes first because a failed call need not carry a value. The prefix keeps a failure
  // apart from a text answer in the same expected column.
  if (o.error) return "error: " + o.error->Message();
  if (!o.value) return "<nothing>";
  const HostValue& v = o.value->Value;
  if (const auto* s = v.If<std::string>()) return *s;
  if (const auto* n = v.If<int64_t>()) return std::to_string(*n);
  if (const auto* b = v.If<bool>()) return *b ? "true" : "false";
  // A null or any other form lands here in angle brackets, so it cannot pass for an expected
  // "true" or number.
  return "<" + v.FormName() + ">";
}

TEST(IPRows, Methods) {
  struct Case {
    const char* address;
    const char* method;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.10/24", "version", "4"},
      {"192.168.1.10/24", "prefixLength", "24"},
      {"192.168.1.10/24", "subnet", "255.255.255.0"},
      {"192.168.1.10/24", "prefix", "192.168.1.0"},
      {"192.168.1.10/24", "suffix", "0.0.0.10"},
      {"192.168.1.10/24", "address", "192.168.1.10"},
      {"192.168.1.10/24", "cidr", "192.168.1.10/24"},
      {"192.168.1.10/24", "isPublic", "false"},
      {"192.168.1.10/24", "isUnspecified", "false"},
      {"10.1.2.3", "prefixLength", "8"},
      {"10.1.2.3", "cidr", "10.1.2.3/8"},
      {"::ffff:8.8.8.8", "version", "4"},
      {"::ffff:8.8.8.8", "address", "8.8.8.8"},
      {"::ffff:8.8.8.8", "isPublic", "true"},
      {"2001:db8:abcd:12::1/48", "version", "6"},
      {"2001:db8:abcd:12::1/48", "subnet", "12"},
      {"2001:db8:abcd:12::1/48", "prefix", "2001:db8:abcd::"},
      {"2001:db8:abcd:12::1/48", "suffix", "::1"},
      {"2001:db8:abcd:12::1/48", "cidr", "2001:db8:abcd:12::1/48"},
      {"fe80::1", "prefixLength", "64"},
      {"fe80::1", "subnet", ""},
      {"fe80::1", "isPublic", "false"},
      {"::", "isUnspecified", "true"},
      {"0.0.0.0", "isUnspecified", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + "." + c.method);
    EXPECT_EQ(shown(CallBuiltin(ip(c.address), c.method)), c.want);
  }
}

TEST(IPRows, MethodsOfANullAndOfSomethingElse) {
  const std::pair<const char*, types::Type> methods[] = {
      {"version", types::Int},      {"subnet", types::String},  {"prefix", types::String},
      {"prefixLength", types::Int}, {"suffix", types::String},  {"isUnspecified", types::Bool},
      {"isPublic", types::Bool},    {"address", types::String}, {"cidr", types::String},
      {"inRange", types::Bool},
  };
  for (const auto& [method, type] : methods) {
    SCOPED_TRACE(method);
    // One argument goes to every method because inRange needs it; the others answer the same with
    // it present. The null carries an error of its own, which must survive into the answer.
    Outcome null = CallBuiltin(types::NewData(types::IP, {}, kyt::Error::New("lost")), method,
                               {lit::Str("10.0.0.0/8")});
    ASSERT_TRUE(null.value);
    // The null answer has the type of the method's result, not the IP type of the bound value.
    EXPECT_EQ(null.value->Type, type);
    EXPECT_TRUE(null.value->Value.IsNone());
    EXPECT_EQ(null.value->Error->Message(), "lost") << "the bound value's error";
    // The type says IP but the value held is a plain string. The call must fail even though the
    // string spells a valid address.
    Outcome wrong = CallBuiltin(types::NewData(types::IP, std::string("10.0.0.1")), method,
                                {lit::Str("10.0.0.0/8")});
    EXPECT_EQ(shown(wrong), "error: incorrect internal data for IP type");
  }
}

TEST(IPRows, InRange) {
  struct Case {
    const char* address;
    std::vector<testing::Arg> args;
    const char* want;
  };
  const Case cases[] = {
      {"10.1.2.3/8", {lit::Str("10.0.0.0/8")}, "true"},
      {"10.1.2.3", {lit::Str("10.1.0.0/16")}, "false"},
      {"10.1.2.3", {lit::Int(0x0A000000)}, "true"},  // an int is a /8 here
      {"2001:db8::5/32", {lit::Str("2001:db8:1::/32")}, "true"},
      {"10.0.0.5", {lit::Str("10.0.0.1"), lit::Str("10.0.0.9")}, "true"},
      {"10.0.0.1", {lit::Str("10.0.0.1"), lit::Str("10.0.0.9")}, "true"},
      {"10.0.0.9", {lit::Str("10.0.0.1"), lit::Str("10.0.0.9/32")}, "true"},
      {"10.0.0.5", {lit::Str("10.0.0.6"), lit::Str("10.0.0.9")}, "false"},
      {"10.0.0.5", {lit::Str("10.0.0.1"), lit::Str("10.0.0.4")}, "false"},
      {"10.0.0.5", {lit::Str("10.0.0.1"), lit::Str("10.0.0.9"), lit::Str("x")}, "true"},
      {"10.0.0.5",
       {lit::Str("10.0.0.1"), lit::Bool(true)},
       "error: incorrect type for argument in `inRange` call (expected string, int, or IP)"},
      {"10.0.0.5",
       {lit::Null()},
       "error: incorrect type for argument in `inRange` call (expected string, int, or IP)"},
      {"10.0.0.5", {}, "error: called `inRange` with no arguments, expected one or two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(shown(CallBuiltin(ip(c.address), "inRange", c.args)), c.want);
  }
  EXPECT_EQ(
      CallBuiltin(ip("10.0.0.5"), "inRange", {lit::Str("10.0.0.1"), lit::Str("10.0.0.9")}).value,
      types::SharedTrue())
      << "a range answers the shared values";

  // An address record as the argument, computed later.
  CodeBuilder b;
  uint64_t later = b.Value(lit::Str("10.0.0.0/8"));
  uint64_t call = b.Call(0, "inRange", {lit::Ref(later)});
  Step s(b);
  // The argument has no result yet, so the handler answers with the ref it waits for. The same
  // call is made again once the result is there and starts from the beginning.
  EXPECT_EQ(s.Call(ipInRange, ip("10.1.1.1"), call).wait, later);
  s.Computed(later, ip("10.0.0.0/8"));
  EXPECT_EQ(shown(s.Call(ipInRange, ip("10.1.1.1"), call)), "true");
}

TEST(IPRows, Equality) {
  // The right side is computed before the call, as a chain would.
  auto eq = [](const RawDataPtr& l, const char* op, RawDataPtr r) {
    CodeBuilder b;
    // The literal 0 only provides a ref. Computed then puts the real operand behind it, which
    // allows operands such as a null IP.
    uint64_t right = b.Value(lit::Int(0));
    uint64_t call = b.Call(0, Key(op, types::IP), {lit::Ref(right)});
    Step s(b);
    s.Computed(right, std::move(r));
    // The row is looked up by the type of the left operand, so text and dict left sides go through
    // their own rows for an IP right side.
    auto entry = BuiltinFunctionV2(l->Type, Key(op, types::IP));
    if (!entry) return "error: " + entry.error().Message();
    return shown(s.Call((*entry)->f, l, call));
  };
  EXPECT_EQ(eq(ip("1.2.3.4"), "==", ip("1.2.3.4/8")), "true");
  EXPECT_EQ(eq(ip("1.2.3.4/24"), "==", ip("1.2.3.4")), "false");
  EXPECT_EQ(eq(ip("1.2.3.4/24"), "!=", ip("1.2.3.4")), "true");
  EXPECT_EQ(eq(ip("::1"), "==", ip("::1")), "true");
  EXPECT_EQ(eq(ip("::ffff:1.2.3.4"), "==", ip("::1.2.3.4")), "false");
  // With a null on one side the answer is false, for != as well as for ==.
  EXPECT_EQ(eq(types::NewData(types::IP, {}), "!=", ip("::1")), "false") << "a null side";
  EXPECT_EQ(eq(ip("::1"), "==", types::NewData(types::IP, {})), "false");
  EXPECT_EQ(eq(types::StringData("1.2.3.4"), "==", ip("1.2.3.4")),
            "error: incorrect internal data type for left operand, expected ip");
  EXPECT_EQ(eq(types::DictData(std::string("1.2.3.4")), "!=", ip("1.2.3.4")),
            "error: incorrect internal data type for left operand, expected ip");
  // The null check comes before the check of the form: a null string gives false here, where a
  // string with content fails the call.
  EXPECT_EQ(eq(types::NewData(types::String, {}), "==", ip("1.2.3.4")), "false");
  EXPECT_EQ(eq(ip("1.2.3.4"), "==", types::StringData("1.2.3.4")),
            "error: incorrect internal data type for right operand, expected ip");
}

TEST(IPRows, TheGlobalIPCall) {
  struct Case {
    const char* what;
    std::vector<testing::Arg> args;
    const char* want;  // the CIDR text, "null", or the call's error
  };
  const Case cases[] = {
      {"a text", {lit::Str("10.0.0.1/24")}, "10.0.0.1/24"},
      {"an int", {lit::Int(0xC0A80101)}, "192.168.1.1/24"},
      {"a text that is no address", {lit::Str("nope")}, "null"},
      {"no argument", {}, "called `ip` with no arguments, expected one"},
      {"a bool literal",
       {lit::Bool(true)},
       "called `ip` with incorrect argument type, expected string or int"},
      {"a list literal",
       {lit::List(types::String, {lit::Str("1.2.3.4")})},
       "called `ip` with incorrect argument type, expected string or int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    uint64_t call = b.Global("ip", c.args);
    b.Entrypoint(call);
    auto run = RunCode(b);
    RawDataPtr v = run.Value(call);
    ASSERT_TRUE(v);
    if (v->Error) {
      EXPECT_EQ(v->Error->Message(), c.want);
    } else if (v->Value.IsNone()) {
      EXPECT_EQ(v, types::SharedNull());
      // Without this, a case that expects an address would pass when the call answers null.
      EXPECT_STREQ("null", c.want);
    } else {
      EXPECT_EQ(v->Type, types::IP);
      EXPECT_EQ(v->Value.As<types::IPPtr>()->CIDR(), c.want);
    }
  }

  CodeBuilder b;  // a ref to a value that cannot become an address
  // The type of a ref's value is checked when the call runs and has its own message, which also
  // lists IP as accepted.
  uint64_t flag = b.Value(lit::Bool(true));
  uint64_t call = b.Global("ip", {lit::Ref(flag)});
  b.Entrypoint(call);
  auto run = RunCode(b);
  EXPECT_EQ(run.Value(call)->Error->Message(),
            "called `ip` with unsupported type (expected string, int or IP)");
}

}  // namespace
}  // namespace kyt::llx
