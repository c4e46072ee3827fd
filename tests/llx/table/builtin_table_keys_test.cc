// The keys of the dict and map kinds with their labels, and which entries fix a result type,
// written out independently of the row files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "llx/table/builtin_table.h"
#include "llx/table/rows.h"
#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::llx {
namespace {

using namespace types;

// Key to label.
using Keys = std::map<std::string, std::string>;

// Adds one key for each pair of operator and right-hand type. The label is the bare operator, or
// empty for rows that carry none. A pair added twice collapses into one key, which the count in
// the DictAndMap test brings to light.
void addOps(Keys& keys, std::initializer_list<const char*> ops, std::initializer_list<Type> args,
            bool labelled = true) {
  for (const char* op : ops) {
    for (const Type& t : args) keys[OpKey(op, t)] = labelled ? op : "";
  }
}

// Methods are keyed by their plain name, without an argument type.
void addMethods(Keys& keys, std::initializer_list<const char*> names, bool labelled) {
  for (const char* n : names) keys[n] = labelled ? n : "";
}

// The kind alone, with no element type. It makes a different key from Array(String) and the like,
// so dictKeys lists both forms for "==" and "!=".
const Type kArray = Type::Of(kArrayLike);
const Type kMap = Type::Of(kMapLike);

Keys dictKeys() {
  Keys k;
  addOps(k, {"==", "!="},
         {Nil, Empty, Bool, Int, Float, Dict, String, Regex, Version, Type::Of(kIP), kArray,
          Array(String), Array(Regex), Array(Bool), Array(Int), Array(Float)});
  addOps(k, {"<", "<=", ">", ">="}, {Int, Float, String, Dict, Version});
  addOps(k, {"&&", "||"}, {Bool, Int, Float, String, Regex, Time, Dict, kArray, kMap});
  // "+" is the one arithmetic operator that also takes a string, so it stands apart from the
  // numeric rows below.
  addOps(k, {"+"}, {String});
  addOps(k, {"+", "-", "*", "/"}, {Int, Float});
  addOps(k, {"*"}, {Time});
  addMethods(k,
             {"camelcase", "downcase", "upcase", "lines", "split", "trim", "keys", "values",
              "where", "sample", "recurse", "in", "notIn", "find"},
             true);
  addMethods(
      k,
      {"[]", "[]?", "first", "last", "{}", "length", "inRange", "$whereNot", "$all", "$none",
       "$any", "$one", "map", "flat", "difference", "containsAll", "containsNone", "notEmpty"},
      false);
  // "contains" is keyed by argument type like an operator, yet its label is the plain name.
  for (const Type& t :
       {String, Array(String), Dict, Array(Dict), Int, Array(Int), Regex, Array(Regex)}) {
    k[OpKey("contains", t)] = "contains";
  }
  return k;
}

// Labels differ from the dict's for the same names: here "where", "sample", "==" and "!=" have
// none, so the two lists cannot share one helper call.
Keys mapKeys() {
  Keys k;
  addMethods(k, {"keys", "values"}, true);
  addMethods(k,
             {"[]", "[]?", "length", "where", "$whereNot", "sample", "$any", "$one", "$none",
              "$all", "{}"},
             false);
  addOps(k, {"==", "!="}, {Nil, Empty}, false);
  addOps(k, {"&&", "||"}, {Bool, Int, Float, String, Regex, Time, Dict, kArray, kMap});
  return k;
}

// The comparison runs both ways: the first inner loop finds keys the table has beyond the list,
// the second finds listed keys that the table lacks.
TEST(BuiltinTableKeys, DictAndMap) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  struct Case {
    const char* what;
    uint8_t kind;
    Keys want;
    size_t count;
  };
  const Case cases[] = {{"dict", kDict, dictKeys(), 120}, {"map", kMapLike, mapKeys(), 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the handwritten list before it is used as a reference. For the map, 13 methods, 4
    // equality keys and 18 logical ones make 35. A new row needs both its key and the count
    // changed.
    ASSERT_EQ(c.want.size(), c.count) << "the expected keys themselves";
    const BuiltinTable::Entries* entries = table.Kind(c.kind);
    ASSERT_NE(entries, nullptr);
    for (const auto& [key, entry] : *entries) {
      SCOPED_TRACE(Quote(key));
      auto want = c.want.find(key);
      ASSERT_NE(want, c.want.end()) << "a key the kind does not have";
      EXPECT_EQ(entry.Label, want->second);
      EXPECT_NE(entry.f, nullptr);
      EXPECT_FALSE(entry.Compiler);
    }
    for (const auto& [key, label] : c.want) {
      EXPECT_TRUE(entries->contains(key)) << "missing " << Quote(key);
    }
  }
}

// Only int and float with a number or a dict on the right, and the times of a time, fix a type.
TEST(BuiltinTableKeys, ResultTypes) {
  // Keyed by left kind and operator key, because the same operator key fixes different types
  // depending on the left side.
  std::map<std::pair<uint8_t, std::string>, Type> want;
  for (const char* op : {"+", "-", "*", "/"}) {
    for (uint8_t left : {kInt, kFloat}) {
      // Int with int stays int, and a float on either side gives float. A dict on the right gives
      // float even for an int on the left, since its content is not known in advance.
      want[{left, OpKey(op, Int)}] = left == kInt ? Int : Float;
      want[{left, OpKey(op, Float)}] = Float;
      want[{left, OpKey(op, Dict)}] = Float;
    }
  }
  for (uint8_t left : {kInt, kFloat}) want[{left, OpKey("*", Time)}] = Time;
  for (const Type& t : {Int, Float, Dict}) want[{kTime, OpKey("*", t)}] = Time;

  const BuiltinTable& table = BuiltinFunctionsV2();
  for (const KindRows& k : BuiltinKinds()) {
    const BuiltinTable::Entries* entries = table.Kind(k.kind);
    ASSERT_NE(entries, nullptr);
    for (const auto& [key, entry] : *entries) {
      SCOPED_TRACE(Type::Of(k.kind).Label() + " " + Quote(key));
      auto w = want.find({k.kind, key});
      // A row not listed above must have the default Type, so giving a result type to any other
      // row fails here.
      EXPECT_EQ(entry.Typ, w == want.end() ? Type() : w->second);
    }
  }
}

// The real rows with two dict rows taken out: the check names exactly those two string keys.
TEST(BuiltinTableKeys, TheRealTableWithoutTwoDictRowsFailsTheCheck) {
  const std::set<std::string> dropped = {OpKey("==", String), OpKey("&&", kMap)};
  BuiltinTable doctored;
  for (const KindRows& k : BuiltinKinds()) {
    Rows rows = k.rows();
    if (k.kind == kDict) {
      // The rows go only from the dict kind. The other kinds keep theirs, which leaves the check
      // something to miss a counterpart for.
      std::erase_if(rows, [&](const Row& r) { return dropped.contains(r.key); });
    }
    doctored.AddKind(k.kind, rows);
  }
  std::ostringstream out;
  try {
    // The report is written to the stream before the panic, so it can still be read after the
    // catch. Should no panic come, FAIL leaves the test at once.
    validateBuiltinFunctionsV2(doctored, out);
    FAIL() << "the check passed";
  } catch (const kyt::Panic& p) {
    EXPECT_STREQ(p.what(), "missing functions must be added");
  }
  // In a key the type follows the operator, and quoting shows it as an escape: \x1a for kMap and
  // \a for String. The full text is compared, so an additional complaint or another order fails
  // too.
  EXPECT_EQ(out.str(),
            "Missing functions:\n"
            "dict> missing dict counterpart of string function \"&&\\x1a\"\n"
            "dict> missing dict counterpart of string function \"==\\a\"\n");
}

}  // namespace
}  // namespace kyt::llx
