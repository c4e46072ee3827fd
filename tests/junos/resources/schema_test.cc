// The tables against golden lists written from the resource catalogue: every type, record name,
// field count and init step, and every field with its type code, in field order.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "junos/resources/bindings.h"
#include "junos/resources/schema.h"

namespace kyt::junos::resources {
namespace {

// Compares the resource schema with two golden text files, one row per resource and one per field,
// then checks which fields are lazy and how record names are formed. readGolden skips empty lines
// and those starting with #, and splits the others at white space; codeOf turns a field row into
// the bytes that its type code must equal. The row counts are asserted before the rows are walked,
// so a shortened file fails instead of checking less.
std::vector<std::vector<std::string>> readGolden(const std::string& file) {
  std::ifstream in(std::string(KYT_GOLDEN_DIR) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    rows.push_back(std::move(row));
  }
  return rows;
}

// "25 27 junos.interface" as the bytes of a type code.
std::string codeOf(const std::vector<std::string>& row) {
  std::string code;
  // Starts at 1 because the first word is the field's key. The words 25, 27 and junos.interface
  // give two single bytes and 15 characters, 17 bytes in all.
  for (size_t i = 1; i < row.size(); i++) {
    // A word is taken as a number when it begins with a digit, so a resource name in the file must
    // not begin with one.
    bool number = !row[i].empty() && std::isdigit(static_cast<unsigned char>(row[i][0]));
    code += number ? std::string(1, static_cast<char>(std::stoi(row[i]))) : row[i];
  }
  return code;
}

TEST(Schema, ResourcesMatchGolden) {
  auto rows = readGolden("golden_resources.txt");
  ASSERT_EQ(rows.size(), 32u);
  const Schema& schema = Schema::Get();
  EXPECT_EQ(schema.Resources().size(), 32u);
  for (const auto& row : rows) {
    // The columns are type name, record name, field count and init step, where the word none marks
    // a type without an init step.
    ASSERT_EQ(row.size(), 4u);
    const ResourceDef* def = schema.Resource(row[0]);
    ASSERT_NE(def, nullptr) << row[0];
    EXPECT_EQ(def->record, row[1]);
    EXPECT_EQ(def->fields.size(), std::stoul(row[2])) << row[0];
    EXPECT_EQ(def->init, row[3] != "none") << row[0];
  }
}

TEST(Schema, FieldsAndTypeCodesMatchGolden) {
  auto rows = readGolden("golden_fields.txt");
  ASSERT_EQ(rows.size(), 229u);
  // An empty collector table is enough, since the counts and type codes checked here come from the
  // schema.
  Bindings bindings({});
  EXPECT_EQ(bindings.FactoryCount(), 32u);
  EXPECT_EQ(bindings.GetterCount(), 229u);
  // 261 is 229 + 32, the field count plus the resource count.
  EXPECT_EQ(bindings.SetterCount(), 261u);
  std::map<std::string, size_t> next;  // per resource: index the next golden field must have
  for (const auto& row : rows) {
    const FieldDef* f = bindings.Getter(row[0]);
    ASSERT_NE(f, nullptr) << row[0];
    EXPECT_EQ(f->type.Code(), codeOf(row)) << row[0] << " is " << f->type.Label();
    // A resource not seen before starts at 0 and goes up by one per row, so its rows must run 0,
    // 1, 2 in field order, though rows of different resources may be mixed.
    EXPECT_EQ(f->index, next[f->owner->name]++) << row[0] << " out of field order";
  }
}

TEST(Schema, LazyFieldsAreTheRootsItemsTermsAndPurl) {
  std::vector<std::string> lazy;
  for (const ResourceDef& def : Schema::Get().Resources()) {
    for (const FieldDef& f : def.fields) {
      // The root is left out of the list because all its fields must be lazy, which is checked one
      // by one below.
      if (f.lazy && def.name != "junos") lazy.push_back(f.key);
      if (def.name == "junos") {
        EXPECT_TRUE(f.lazy) << f.key;
      }
    }
  }
  EXPECT_EQ(lazy, (std::vector<std::string>{"asset.purl", "junos.chassis.items",
                                            "junos.firewallFilter.terms"}));
}

TEST(Schema, RecordNames) {
  // Each part between dots gets a capital first letter and the capitals inside it stay, with kyt
  // in front.
  EXPECT_EQ(RecordName("junos.chassisEnvironmentItem"), "kytJunosChassisEnvironmentItem");
  EXPECT_EQ(RecordName("asset"), "kytAsset");
}

}  // namespace
}  // namespace kyt::junos::resources
