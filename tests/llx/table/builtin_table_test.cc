// The built-in table: rows per kind, the lookup's errors and the start-up check.
#include "llx/table/builtin_table.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "llx/table/builtins.h"
#include "llx/wrappers.h"
#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::llx {
namespace {

using namespace types;

// Rows per kind, 681 in all.
const std::map<uint8_t, size_t> kFullCounts = {
    {kNull, 26},       {kBool, 48},      {kInt, 70},     {kFloat, 70},        {kString, 88},
    {kStringSlice, 3}, {kRegex, 44},     {kTime, 39},    {kDict, 120},        {kVersion, 18},
    {kIP, 16},         {kArrayLike, 92}, {kMapLike, 35}, {kResourceLike, 12},
};

// ASSERT_NE rather than EXPECT_NE stops the test on a null pointer, because the following
// statements read through it. The printed counts give a per-kind summary even when a number is
// off.
TEST(BuiltinTable, RowsPerKind) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  size_t total = 0;
  for (const auto& [kind, full] : kFullCounts) {
    SCOPED_TRACE(Type::Of(kind).Label());
    const BuiltinTable::Entries* entries = table.Kind(kind);
    ASSERT_NE(entries, nullptr) << "every kind has its map, empty or not";
    std::cout << Type::Of(kind).Label() << ": " << entries->size() << " of " << full << "\n";
    EXPECT_EQ(entries->size(), full);
    total += entries->size();
  }
  // A second, literal total beside the per-kind numbers: a row added together with its entry in
  // kFullCounts still fails here until this number is raised too.
  EXPECT_EQ(total, 681u);
  // A kind without rows has no map, so Kind answers null for it and callers have to check before
  // reading through the result.
  for (uint8_t kind : {kUnset, kAny, kRef, kScore, kBlock, kEmpty, kFunctionLike, kRange}) {
    EXPECT_EQ(table.Kind(kind), nullptr) << Type::Of(kind).Label();
  }
}

TEST(BuiltinTable, Lookup) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  struct Case {
    const char* what;
    Type type;
    std::string name;
    std::string error;  // empty: found
  };
  // Two messages are told apart. A kind with no entries gives the plural "cannot find functions"
  // with the name in brackets; a kind that has entries but lacks the key gives the singular form.
  // Operator keys appear in the message with their type byte unescaped.
  const Case cases[] = {
      {"a kind without entries", Score, "length",
       "cannot find functions for type 'score' (called 'length')"},
      {"a key the kind lacks", Int, "length", "cannot find function 'length' for type 'int'"},
      {"the raw type byte of an operator key", Int, "==\x04",
       "cannot find function '==\x04' for type 'int'"},
      {"the whole type's label", Map(String, Int), "nothing",
       "cannot find function 'nothing' for type 'map[string]int'"},
      {"an empty type", Type(), "x", "cannot find functions for type 'EMPTY' (called 'x')"},
      {"null against an int", Nil, "==\x05", ""},
      {"any resource type shares the resource entries", types::Resource("sshd"), "where", ""},
      {"the parse methods under every resource", types::Resource("file"), ParseKey(".date"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = table.Lookup(c.type, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(found.has_value()) << found.error().Message();
      EXPECT_NE((*found)->f, nullptr);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().Message(), c.error);
    }
  }
}

// An operator's label is the operator without the type code that its key ends in, while "length",
// a method called by name, has an empty label.
TEST(BuiltinTable, Labels) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  EXPECT_EQ((*table.Lookup(Nil, OpKey("!=", AnyResource)))->Label, "!=");
  EXPECT_EQ((*table.Lookup(types::Resource("x"), "==" + Empty.Code()))->Label, "==");
  EXPECT_EQ((*table.Lookup(types::Resource("x"), "length"))->Label, "");
}

// Takes the vector by value so the keys can be moved into the rows. The rows share one function,
// since the tests using them differ by key alone.
Rows withKeys(std::vector<std::string> keys) {
  Rows rows;
  for (auto& k : keys) rows.push_back(Keyed(std::move(k), chunkEqTrueV2, "k"));
  return rows;
}

TEST(BuiltinTable, StartUpCheckPrintsTheMissingDictKeys) {
  BuiltinTable doctored;
  doctored.AddKind(kString, withKeys({"length", "==" + String.Code(), "x\"\\\t\x7f\xc3\xa9"}));
  doctored.AddKind(kDict, withKeys({"length"}));

  ::testing::internal::CaptureStdout();
  try {
    validateBuiltinFunctionsV2(doctored, std::cout);
    ::testing::internal::GetCapturedStdout();
    // Reached when nothing was thrown. The capture has already been ended, so this message goes to
    // the real stdout, and FAIL returns before the comparison below.
    FAIL() << "the check passed";
  } catch (const kyt::Panic& p) {
    EXPECT_STREQ(p.what(), "missing functions must be added");
  }
  // "length" is in both kinds and so is not listed. The keys are printed escaped: quote,
  // backslash, tab and 0x7f become visible sequences, while the two bytes c3 a9, one valid UTF-8
  // character, pass through unchanged.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Missing functions:\n"
            "dict> missing dict counterpart of string function \"==\\a\"\n"
            "dict> missing dict counterpart of string function \"x\\\"\\\\\\t\\x7f\xc3\xa9\"\n");
}

TEST(BuiltinTable, StartUpCheckPasses) {
  std::ostringstream out;
  BuiltinTable same;
  same.AddKind(kString, withKeys({"a", "b"}));
  // The extra "c" shows that the rule runs one way: dict may have keys that string lacks.
  same.AddKind(kDict, withKeys({"a", "b", "c"}));
  EXPECT_NO_THROW(validateBuiltinFunctionsV2(same, out));
  EXPECT_NO_THROW(validateBuiltinFunctionsV2(BuiltinTable(), out)) << "no kinds at all";
  EXPECT_NO_THROW(validateBuiltinFunctionsV2(BuiltinFunctionsV2(), out));
  EXPECT_EQ(out.str(), "");
}

// String rows wait until dict has the same keys; once it has, they belong in the table.
TEST(BuiltinTable, StringRowsAwaitTheirDictCounterparts) {
  const BuiltinTable& table = BuiltinFunctionsV2();
  const BuiltinTable::Entries* dict = table.Kind(kDict);
  for (const Row& r : StringRowsAwaitingDict()) {
    // Keys can end in raw type bytes, so they are quoted to keep the trace readable.
    SCOPED_TRACE(Quote(r.key));
    EXPECT_FALSE(dict != nullptr && dict->contains(r.key))
        << "dict has this key now: move its rows from StringRowsAwaitingDict into builtins.def";
    EXPECT_FALSE(table.Kind(kString)->contains(r.key)) << "listed in both";
  }
}

// The repeated key is not adjacent to its twin, so comparing neighbours would miss it.
// OperatorTable depends on this rule: it joins the waiting string rows to the string kind's rows,
// and a key present in both would throw there.
TEST(BuiltinTable, AKeyListedTwiceStops) {
  BuiltinTable t;
  EXPECT_THROW(t.AddKind(kInt, withKeys({"length", "inRange", "length"})), kyt::Panic);
}

}  // namespace
}  // namespace kyt::llx
