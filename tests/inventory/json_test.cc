// JSON readers of the inventory enums and the JSON form of the records.
#include <gtest/gtest.h>

#include "inventory/inventory.kyt.h"

namespace tarvoln::providers::v1 {
namespace {

// Marks rows that must be refused. No row expects -1000 as a number, so it cannot be mistaken for
// a result.
constexpr int kFails = -1000;
struct EnumCase {
  // Raw JSON, so a text value carries its own quotes, and these quotes come back in the error
  // message.
  const char* json;
  int want;
};

class ProviderTypeJSON : public ::testing::TestWithParam<EnumCase> {};
TEST_P(ProviderTypeJSON, Reads) {
  // Starts from MOCK so that a refused value can be seen to leave the target as it was.
  ProviderType v = ProviderType::MOCK;
  auto s = ProviderType_UnmarshalJSON(v, GetParam().json);
  if (GetParam().want == kFails) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), std::string("unknown backend value: ") + GetParam().json);
    EXPECT_EQ(v, ProviderType::MOCK);
  } else {
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(static_cast<int>(v), GetParam().want);
  }
}
// Reads numbers as well as legacy names. Three names give 3, spaces around a name are ignored, and
// null gives 0. The number 99 is taken as it stands, while 4294967296 is 2 to the power 32 and no
// longer fits in 32 bits. Names are case sensitive, so SSH is refused although ssh is read.
INSTANTIATE_TEST_SUITE_P(
    Table, ProviderTypeJSON,
    ::testing::Values(EnumCase{"3", 3}, EnumCase{"\"ssh\"", 3}, EnumCase{"\" ssh \"", 3},
                      EnumCase{"\"aws-ec2-ssm\"", 3}, EnumCase{"\"aws-ec2-connect\"", 3},
                      EnumCase{"\"opc-ua\"", 34}, EnumCase{"\"docker+image\"", 1},
                      EnumCase{"99", 99}, EnumCase{"null", 0}, EnumCase{"\"SSH\"", kFails},
                      EnumCase{"\"unknown\"", kFails}, EnumCase{"3.5", kFails},
                      EnumCase{"4294967296", kFails}, EnumCase{"true", kFails}));

class AssetCategoryJSON : public ::testing::TestWithParam<EnumCase> {};
TEST_P(AssetCategoryJSON, Reads) {
  // No row expects 5, so a reader that reported success without writing would be caught, even by
  // the rows that expect 0.
  AssetCategory v = static_cast<AssetCategory>(5);
  auto s = AssetCategory_UnmarshalJSON(v, GetParam().json);
  if (GetParam().want == kFails) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), std::string("unknown backend value: ") + GetParam().json);
  } else {
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(static_cast<int>(v), GetParam().want);
  }
}
// fleet and inventory are two names for 0. The constant's own name CATEGORY_CICD is not an
// accepted text.
INSTANTIATE_TEST_SUITE_P(Table, AssetCategoryJSON,
                         ::testing::Values(EnumCase{"\"fleet\"", 0}, EnumCase{"\"inventory\"", 0},
                                           EnumCase{"\"cicd\"", 1}, EnumCase{"1", 1},
                                           EnumCase{"\"CATEGORY_CICD\"", kFails},
                                           EnumCase{"\"Fleet\"", kFails}));

TEST(InventoryEnums, NameTables) {
  // The sizes are exact, so a name added to or removed from a table has to be matched here.
  EXPECT_EQ(legacyBackendNames.size(), 36u);
  EXPECT_EQ(assetCategoryNames.size(), 3u);
  int toSSH = 0;
  for (const auto& [name, n] : legacyBackendNames) {
    // No name leads to UNKNOWN, which agrees with the reader refusing the text "unknown".
    EXPECT_NE(n, static_cast<int>(ProviderType::UNKNOWN)) << name;
    // The comparison adds 1 or 0. The three names counted are ssh, aws-ec2-ssm and
    // aws-ec2-connect.
    toSSH += n == 3;
  }
  EXPECT_EQ(toSSH, 3);
  // A number without a name is printed as its digits.
  EXPECT_EQ(ProviderType_Name(static_cast<ProviderType>(11)), "11");
  EXPECT_EQ(ProviderType_Name(ProviderType::GCP_COMPUTE_INSTANCE_SNAPSHOT),
            "GCP_COMPUTE_INSTANCE_SNAPSHOT");
  EXPECT_EQ(State_Name(State::STATE_DELETED), "STATE_DELETED");
  EXPECT_EQ(ProviderType_name.size(), 35u);
}

TEST(InventoryEnums, DescriptorsShareTheCompressedFile) {
  auto [status, statusPath] = InventoryStatus::Descriptor();
  auto [state, statePath] = State_EnumDescriptor();
  auto [pt, ptPath] = ProviderType_EnumDescriptor();
  // Compares addresses, so both calls must refer to the same object and not to equal copies. The
  // paths then tell the types apart within it.
  EXPECT_EQ(&status, &state);
  EXPECT_EQ(statusPath, std::vector<int>{12});
  EXPECT_EQ(statePath, std::vector<int>{0});
  EXPECT_EQ(ptPath, std::vector<int>{2});
  // The entry type behind a map field is registered as well, under the name of the message that
  // holds the map.
  EXPECT_TRUE(kyt::wire::HasMessageType("tarvoln.providers.v1.InventorySpec.CredentialsEntry"));
}

// State, backend and category are written as numbers, while the credential's type is written as
// the text "password". Fields that were not set are left out.
TEST(InventoryJSON, EnumsAsNumbersOtherSchemasKeepTheirRules) {
  Asset a;
  a.Name = "srv";
  a.State = State::STATE_RUNNING;
  a.Category = AssetCategory::CATEGORY_CICD;
  auto& c = a.Connections.emplace_back(std::make_unique<Config>());
  c->Backend = ProviderType::SSH;
  c->Host = "h";
  c->Port = 22;
  // Stands beside the numeric port 22 to show that an option value stays a text even when it
  // consists of digits.
  c->Options["port"] = "830";
  auto& cred = c->Credentials.emplace_back(std::make_unique<Credential>());
  cred->Type = CredentialType::password;
  cred->User = "u";
  EXPECT_EQ(
      *a.MarshalJSON(),
      R"({"name":"srv","state":3,"connections":[{"backend":3,"host":"h","port":22,)"
      R"("credentials":[{"type":"password","user":"u"}],"options":{"port":"830"}}],"category":1})");

  Asset back;
  ASSERT_TRUE(back.UnmarshalJSON(*a.MarshalJSON()));
  // Comparing the binary forms covers the whole record, including the nested connection and
  // credential.
  EXPECT_EQ(*back.MarshalVT(), *a.MarshalVT());
}

TEST(InventoryJSON, ReadsLegacyNamesAndCaseInsensitiveKeys) {
  // Capitals in a key are ignored, so Backend and HOST reach their fields. The same freedom does
  // not extend to the value, as the refused "SSH" below shows.
  Config c;
  ASSERT_TRUE(c.UnmarshalJSON(
      R"({"Backend":"ssh","HOST":"h","parent_connection_id":7,"discover":{"targets":["auto"]}})"));
  EXPECT_EQ(c.Backend, ProviderType::SSH);
  EXPECT_EQ(c.Host, "h");
  EXPECT_EQ(c.ParentConnectionId, 7u);
  ASSERT_TRUE(c.Discover);
  EXPECT_EQ(c.Discover->Targets, std::vector<std::string>{"auto"});
  auto bad = c.UnmarshalJSON(R"({"backend":"SSH"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown backend value: \"SSH\"");
  Asset a;
  // Unlike backend, state accepts no name here, not even the constant's own.
  EXPECT_FALSE(a.UnmarshalJSON(R"({"state":"STATE_RUNNING"})"));
  EXPECT_FALSE(c.UnmarshalJSON(R"({"parent_connection_id":-1})"));
}

// Key styles differ between the records: the metadata uses ownerReferences and apiVersion, the
// spec upstream_credentials. The vault type is written by name, like the credential type.
TEST(InventoryJSON, InventoryDocument) {
  Inventory inv;
  inv.Metadata = std::make_unique<ObjectMeta>();
  inv.Metadata->Name = "x";
  auto& o = inv.Metadata->OwnerReferences.emplace_back(std::make_unique<OwnerReference>());
  o->ApiVersion = "v1";
  inv.Spec = std::make_unique<InventorySpec>();
  inv.Spec->Vault = std::make_unique<VaultConfiguration>();
  inv.Spec->Vault->Type = VaultType::Memory;
  inv.Spec->UpstreamCredentials =
      std::make_unique<::korvat::kyt::upstream::v1::ServiceAccountCredentials>();
  inv.Spec->UpstreamCredentials->Zrk = "z";
  EXPECT_EQ(*inv.MarshalJSON(),
            R"({"metadata":{"name":"x","ownerReferences":[{"apiVersion":"v1"}]},)"
            R"("spec":{"vault":{"type":"memory"},"upstream_credentials":{"zrk":"z"}}})");
}

}  // namespace
}  // namespace tarvoln::providers::v1
