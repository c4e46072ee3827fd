/*
 * Tests how credentials written in an inventory become references into one shared map, and how the
 * records are checked and changed in bulk. Small builders make inventories whose assets hold one
 * connection, PreProcess rewrites them in place, and the checks then follow the connection's
 * SecretId into Spec->Credentials. PreProcess has to run before Validate when logins are inline,
 * because Validate refuses a connection credential without a secret_id. Key files are looked up
 * through a PathContext, so temporary folders can take the place of the home and working folders.
 * The remaining tests cover the bulk setters and the store built from the vault configuration.
 */
#include "inventory/inventory.h"

#include <gtest/gtest.h>

#include <functional>

#include "utils/files.h"
#include "utils/testing/temp_dir.h"

namespace kyt::inventory {
namespace {

using v1::CredentialType;

// Leaves Type unset, so a test that later finds CredentialType::password on the map entry has seen
// PreProcess derive it from the filled Password.
std::unique_ptr<v1::Credential> Login(std::string user, std::string password) {
  auto c = std::make_unique<v1::Credential>();
  c->User = std::move(user);
  c->Password = std::move(password);
  return c;
}

// Sets the path but neither Type nor Secret; after PreProcess the map entry is expected to have
// the type private_key and the file's content as its Secret.
std::unique_ptr<v1::Credential> KeyFile(std::string user, std::string path) {
  auto c = std::make_unique<v1::Credential>();
  c->User = std::move(user);
  c->PrivateKeyPath = std::move(path);
  return c;
}

// With SecretId alone filled, this passes Validate even when Spec->Credentials has no entry under
// that id.
std::unique_ptr<v1::Credential> Ref(std::string id) {
  auto c = std::make_unique<v1::Credential>();
  c->SecretId = std::move(id);
  return c;
}

// One asset per credential list, one connection each.
v1::Inventory WithAssets(std::vector<std::vector<std::unique_ptr<v1::Credential>>> per_asset) {
  v1::Inventory inv;
  inv.Spec = std::make_unique<v1::InventorySpec>();
  for (auto& creds : per_asset) {
    auto asset = std::make_unique<v1::Asset>();
    auto conn = std::make_unique<v1::Config>();
    conn->Host = "192.0.2.1";
    // Takes the pointers out of the list, which is why per_asset is passed by value and callers
    // hand it over with std::move.
    conn->Credentials = std::move(creds);
    asset->Connections.push_back(std::move(conn));
    inv.Spec->Assets.push_back(std::move(asset));
  }
  return inv;
}

v1::Inventory WithCredential(std::unique_ptr<v1::Credential> cred) {
  // The nested vector is filled by push_back because a braced initializer list would copy its
  // elements, and a unique_ptr cannot be copied.
  std::vector<std::vector<std::unique_ptr<v1::Credential>>> one(1);
  one[0].push_back(std::move(cred));
  return WithAssets(std::move(one));
}

// The elements on the way must not be null: at() checks the index, not the pointer it finds there.
const v1::Credential& ConnCred(const v1::Inventory& inv, size_t asset = 0) {
  return *inv.Spec->Assets.at(asset)->Connections.at(0)->Credentials.at(0);
}

// Uses at() because operator[] would insert an unknown key and so does not exist for a const map.
// An unknown id throws.
const v1::Credential& Entry(const v1::Inventory& inv, const std::string& id) {
  return *inv.Spec->Credentials.at(id);
}

// The connection's credential is a bare reference and the map holds what it names.
void ExpectMovedReference(const v1::Inventory& inv, size_t asset = 0) {
  // Env is not among the fields checked here, since a reference made from an environment
  // credential keeps it.
  const auto& ref = ConnCred(inv, asset);
  // A generated id has 27 characters, while the ids written by hand in these tests, such as
  // "known", are shorter. The length therefore also shows that PreProcess made the id.
  EXPECT_EQ(ref.SecretId.size(), 27u);
  EXPECT_EQ(ref.Type, CredentialType::undefined);
  EXPECT_EQ(ref.User, "");
  EXPECT_EQ(ref.Secret, "");
  EXPECT_EQ(ref.Password, "");
  EXPECT_EQ(ref.PrivateKeyPath, "");
  // A failed ASSERT leaves just this helper; the calling check goes on, and its own Entry lookup
  // then throws for the unknown id.
  ASSERT_TRUE(inv.Spec->Credentials.count(ref.SecretId));
  EXPECT_EQ(Entry(inv, ref.SecretId).SecretId, ref.SecretId);
}

// Runs PreProcess once per case on a newly built inventory. An expected error text is compared in
// full, and the check function then looks at the inventory left behind.
TEST(InventoryPreProcess, Scenarios) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The same relative path keys/id exists under inv and under cwd with different content, so the
  // loaded text tells which base folder was used.
  dir.Write("inv/keys/id", "KEY BY SOURCE FILE");
  dir.Write("cwd/keys/id", "KEY BY WORKING DIR");
  dir.Write("home/.ssh/id", "KEY FROM HOME");
  const std::string absolute = dir.Write("abs/id", "KEY BY ABSOLUTE PATH");
  // Both functions read dir by reference, so dir must stay alive as long as paths is used.
  PathContext paths{.homeDir = [&]() -> Result<std::string> { return dir.path() + "/home"; },
                    .workingDir = [&]() -> Result<std::string> { return dir.path() + "/cwd"; }};
  // With this label a relative key path starts at the folder of the named file: keys/id is read
  // from inv/keys/id and not from cwd/keys/id. The label lives in Metadata, so that record has to
  // be made first.
  auto source_label = [&](v1::Inventory& inv) {
    inv.Metadata = std::make_unique<v1::ObjectMeta>();
    inv.Metadata->Labels[std::string(kSourceFileLabel)] = dir.path() + "/inv/inventory.yml";
  };
  // The explicit return type keeps the result a reference; a deduced one would ask for a copy of
  // the record.
  auto key_entry = [](const v1::Inventory& inv) -> const v1::Credential& {
    return Entry(inv, ConnCred(inv).SecretId);
  };
  auto expect_key = [&](const std::string& content) {
    // content is captured by value because the returned function runs after expect_key has
    // returned and its parameter is gone. The other captures refer to locals of the test, which
    // outlive the loop.
    return [&, content](const v1::Inventory& inv) {
      ExpectMovedReference(inv);
      const auto& e = key_entry(inv);
      EXPECT_EQ(e.Secret, content);
      EXPECT_EQ(e.Type, CredentialType::private_key);
      EXPECT_EQ(e.User, "ops");
      EXPECT_FALSE(e.PrivateKeyPath.empty());  // the path stays with the loaded key
    };
  };

  struct Case {
    const char* what;
    // Builds the inventory when the case runs, so no case sees changes that PreProcess made for
    // another.
    std::function<v1::Inventory()> make;
    // Empty means that PreProcess must succeed.
    std::string error;
    // Runs after an expected failure as well as after success; a null function is skipped.
    std::function<void(const v1::Inventory&)> check;
  } cases[] = {
      {"inline password", [] { return WithCredential(Login("ops", "s3cret")); }, "",
       [](const v1::Inventory& inv) {
         ExpectMovedReference(inv);
         const auto& e = Entry(inv, ConnCred(inv).SecretId);
         EXPECT_EQ(e.User, "ops");
         EXPECT_EQ(e.Type, CredentialType::password);
         // Password and key logins both end up with their text in Secret, and Password is emptied
         // by the move.
         EXPECT_EQ(e.Secret, "s3cret");
         EXPECT_EQ(e.Password, "");
         EXPECT_TRUE(Validate(inv));
       }},
      {"key file relative to the source file",
       [&] {
         auto inv = WithCredential(KeyFile("ops", "keys/id"));
         source_label(inv);
         return inv;
       },
       "", expect_key("KEY BY SOURCE FILE")},
      {"key file relative to the working folder without a source file",
       [] { return WithCredential(KeyFile("ops", "./keys//id")); }, "",
       expect_key("KEY BY WORKING DIR")},
      {"key file by absolute path", [&] { return WithCredential(KeyFile("ops", absolute)); }, "",
       expect_key("KEY BY ABSOLUTE PATH")},
      {"key file under the home folder", [] { return WithCredential(KeyFile("ops", "~/.ssh/id")); },
       "", expect_key("KEY FROM HOME")},
      {"missing key file names the resolved path",
       [&] {
         // The path is joined to the label's folder and then cleaned, so keys/../keys/none appears
         // as inv/keys/none in the message.
         auto inv = WithCredential(KeyFile("ops", "keys/../keys/none"));
         source_label(inv);
         return inv;
       },
       "cannot read credential: " + dir.path() + "/inv/keys/none",
       [](const v1::Inventory& inv) {
         // The move into the map happened before the failure and stays.
         ExpectMovedReference(inv);
       }},
      {"key path that is a folder",
       [&] { return WithCredential(KeyFile("ops", dir.path() + "/abs")); },
       "cannot read credential: " + dir.path() + "/abs", nullptr},
      {"already a reference keeps its type but loses inline secrets",
       [] {
         // A credential that already has a SecretId is not moved. PreProcess empties its Password
         // and Secret but leaves User and Type, and the Type it kept then makes Validate refuse
         // it.
         auto ref = Ref("known");
         ref->Type = CredentialType::password;
         ref->Password = "inline";
         ref->Secret = "bytes";
         ref->User = "ops";
         auto inv = WithCredential(std::move(ref));
         // The map entry is normalized too: its Password becomes its Secret, and it receives its
         // own key "known" as SecretId.
         inv.Spec->Credentials["known"] = Login("ops", "from-map");
         return inv;
       },
       "",
       [](const v1::Inventory& inv) {
         const auto& ref = ConnCred(inv);
         EXPECT_EQ(ref.SecretId, "known");
         EXPECT_EQ(ref.Type, CredentialType::password);
         EXPECT_EQ(ref.User, "ops");
         EXPECT_EQ(ref.Password, "");
         EXPECT_EQ(ref.Secret, "");
         // Still one entry, so the inline values were dropped and not stored under a new id.
         ASSERT_EQ(inv.Spec->Credentials.size(), 1u);
         EXPECT_EQ(Entry(inv, "known").SecretId, "known");
         EXPECT_EQ(Entry(inv, "known").Secret, "from-map");
         ASSERT_FALSE(Validate(inv));
         EXPECT_EQ(Validate(inv).error().Message(),
                   "credential reference has a wrong type defined");
       }},
      {"two assets with the same inline login get one entry each",
       [] {
         std::vector<std::vector<std::unique_ptr<v1::Credential>>> creds(2);
         creds[0].push_back(Login("ops", "shared"));
         creds[1].push_back(Login("ops", "shared"));
         return WithAssets(std::move(creds));
       },
       "",
       [](const v1::Inventory& inv) {
         ExpectMovedReference(inv, 0);
         ExpectMovedReference(inv, 1);
         // Equal content does not lead to a shared entry; the two logins get separate ids.
         EXPECT_NE(ConnCred(inv, 0).SecretId, ConnCred(inv, 1).SecretId);
         EXPECT_EQ(inv.Spec->Credentials.size(), 2u);
         for (const auto& [id, e] : inv.Spec->Credentials) EXPECT_EQ(e->Secret, "shared");
       }},
      {"two assets referring to one login share its entry",
       [] {
         std::vector<std::vector<std::unique_ptr<v1::Credential>>> creds(2);
         creds[0].push_back(Ref("shared"));
         creds[1].push_back(Ref("shared"));
         auto inv = WithAssets(std::move(creds));
         // The key path is on the map entry and not on a connection, and no source label is set,
         // so keys/id is read under the working folder.
         inv.Spec->Credentials["shared"] = KeyFile("ops", "keys/id");
         return inv;
       },
       "",
       [](const v1::Inventory& inv) {
         EXPECT_EQ(ConnCred(inv, 0).SecretId, "shared");
         EXPECT_EQ(ConnCred(inv, 1).SecretId, "shared");
         ASSERT_EQ(inv.Spec->Credentials.size(), 1u);
         EXPECT_EQ(Entry(inv, "shared").Secret, "KEY BY WORKING DIR");
         EXPECT_TRUE(Validate(inv));
       }},
      {"environment credential keeps its variable name in the reference",
       [] {
         auto c = std::make_unique<v1::Credential>();
         c->Type = CredentialType::env;
         // The spaces matter: the variable set before the loop has none in its name, so the lookup
         // has to trim them, while the reference keeps the untrimmed spelling.
         c->Env = " KYT_INVENTORY_TEST_PASSWORD ";
         return WithCredential(std::move(c));
       },
       "",
       [](const v1::Inventory& inv) {
         const auto& ref = ConnCred(inv);
         EXPECT_EQ(ref.Env, " KYT_INVENTORY_TEST_PASSWORD ");
         EXPECT_EQ(ref.Type, CredentialType::undefined);
         const auto& e = Entry(inv, ref.SecretId);
         // The type env does not survive in the entry, which now holds the variable's value like
         // an ordinary password.
         EXPECT_EQ(e.Type, CredentialType::password);
         EXPECT_EQ(e.Secret, "from-env");
       }},
      {"absent elements are passed over",
       [] {
         auto inv = WithCredential(Login("ops", "pw"));
         // Puts a null at four levels: asset, connection, credential and map entry. PreProcess
         // must step over them and still move the real login at index 0.
         inv.Spec->Assets.push_back(nullptr);
         inv.Spec->Assets[0]->Connections.push_back(nullptr);
         inv.Spec->Assets[0]->Connections[0]->Credentials.push_back(nullptr);
         inv.Spec->Credentials["empty"] = nullptr;
         return inv;
       },
       "",
       [](const v1::Inventory& inv) {
         ExpectMovedReference(inv);
         // Validate is stricter than PreProcess here: the credential at index 0 is a reference by
         // now, but the null at index 1 gives this error.
         EXPECT_EQ(Validate(inv).error().Message(), "credential is missing the secret_id");
       }},
  };
  ::setenv("KYT_INVENTORY_TEST_PASSWORD", "from-env", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    v1::Inventory inv = c.make();
    auto got = PreProcess(inv, paths);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      // A failed ASSERT here ends the whole test, so later cases do not run; one inside a check
      // function leaves just that function.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
    // Metadata and its labels exist after every run, failed or not.
    EXPECT_NE(inv.Metadata, nullptr);
    if (c.check) c.check(inv);
  }
  ::unsetenv("KYT_INVENTORY_TEST_PASSWORD");
}

// The first run gives the credential its id and loads the key. The second finds a SecretId already
// there and must keep it without adding an entry; equal bytes show that the rest of the record is
// unchanged too.
TEST(InventoryPreProcess, RunsAgainWithoutChange) {
  testing::TempDir dir;
  dir.Write("keys/id", "KEY");
  // homeDir is not set, since keys/id does not start at the home folder.
  PathContext paths{.workingDir = [&]() -> Result<std::string> { return dir.path(); }};
  auto inv = WithCredential(KeyFile("ops", "keys/id"));
  ASSERT_TRUE(PreProcess(inv, paths));
  const std::string id = ConnCred(inv).SecretId;
  auto first = inv.MarshalVT();
  ASSERT_TRUE(PreProcess(inv, paths));
  EXPECT_EQ(ConnCred(inv).SecretId, id);
  EXPECT_EQ(inv.MarshalVT(), first);
}

// Calls PreProcess without a PathContext, so its defaults apply: a path under ~ must lead to
// CurrentUserHome and a plain name to WorkingDir. The test relies on neither folder holding a file
// of that name.
TEST(InventoryPreProcess, ProcessDefaultsForHomeAndWorkingFolder) {
  // No file is made: the failure shows where each path was looked for.
  auto home = CurrentUserHome();
  auto cwd = WorkingDir();
  // Both results are dereferenced below, so the test stops here if either lookup fails.
  ASSERT_TRUE(home && cwd);
  for (auto [path, want] : {std::pair{std::string("~/kyt-no-such-key"), *home + "/kyt-no-such-key"},
                            std::pair{std::string("kyt-no-such-key"), *cwd + "/kyt-no-such-key"}}) {
    SCOPED_TRACE(path);
    auto inv = WithCredential(KeyFile("ops", path));
    auto got = PreProcess(inv);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "cannot read credential: " + want);
  }
}

// PreProcess gives a blank inventory an empty Spec and Metadata. Written out, that is four bytes:
// 0a 00 is field 1 with length 0, and 12 00 is field 2 with length 0. The expected string needs
// its explicit length of 4 because it contains zero bytes, at the first of which a plain literal
// would end.
TEST(InventoryPreProcess, CreatesWhatIsMissing) {
  v1::Inventory inv;
  ASSERT_TRUE(PreProcess(inv));
  ASSERT_NE(inv.Spec, nullptr);
  ASSERT_NE(inv.Metadata, nullptr);
  EXPECT_TRUE(inv.Metadata->Labels.empty());
  // Present but empty records are still written.
  EXPECT_EQ(inv.MarshalVT().value(), std::string("\x0a\x00\x12\x00", 4));
}

TEST(InventoryValidate, Errors) {
  auto typed_ref = Ref("id");
  typed_ref->Type = CredentialType::private_key;
  // Holds a valid reference followed by two failures with different texts, so the message tells
  // which one was met first. The case that uses this list moves it out, so its builder can run
  // just once.
  std::vector<std::vector<std::unique_ptr<v1::Credential>>> first_wins(1);
  first_wins[0].push_back(Ref("ok"));
  first_wins[0].push_back(Login("ops", "pw"));
  first_wins[0].push_back(std::move(typed_ref));

  struct Case {
    const char* what;
    std::function<v1::Inventory()> make;
    std::string error;
  } cases[] = {
      {"no spec", [] { return v1::Inventory(); }, ""},
      {"reference", [] { return WithCredential(Ref("id")); }, ""},
      {"inline login", [] { return WithCredential(Login("ops", "pw")); },
       "credential is missing the secret_id"},
      {"reference with a type",
       [] {
         // Type alone makes this one fail; the same reference without it passes in an earlier
         // case.
         auto r = Ref("id");
         r->Type = CredentialType::password;
         return WithCredential(std::move(r));
       },
       "credential reference has a wrong type defined"},
      {"absent credential", [] { return WithCredential(nullptr); },
       "credential is missing the secret_id"},
      {"absent asset and connection pass",
       [] {
         // Nulls above the credential level pass, unlike the null credential in the case before.
         auto inv = WithCredential(Ref("id"));
         inv.Spec->Assets.push_back(nullptr);
         inv.Spec->Assets[0]->Connections.push_back(nullptr);
         return inv;
       },
       ""},
      {"first failure in order", [&] { return WithAssets(std::move(first_wins)); },
       "credential is missing the secret_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = Validate(c.make());
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(InventoryBulk, ChangesEveryAsset) {
  // Two empty credential lists still give two assets with one connection each.
  std::vector<std::vector<std::unique_ptr<v1::Credential>>> two(2);
  auto inv = WithAssets(std::move(two));
  // ApplyLabels must replace this value and add the absent key, so the expected map has env as
  // prod, plus team.
  inv.Spec->Assets[0]->Labels["env"] = "old";
  // A second connection shows that marking does not stop at an asset's first one.
  inv.Spec->Assets[1]->Connections.push_back(std::make_unique<v1::Config>());
  // The three setters must step over this null, and the loop below stops before it because it
  // dereferences the asset.
  inv.Spec->Assets.push_back(nullptr);

  MarkConnectionsInsecure(inv);
  ApplyLabels(inv, {{"env", "prod"}, {"team", "net"}});
  ApplyCategory(inv, v1::AssetCategory::CATEGORY_CICD);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& a = *inv.Spec->Assets[i];
    EXPECT_EQ(a.Labels, (std::map<std::string, std::string>{{"env", "prod"}, {"team", "net"}}));
    EXPECT_EQ(a.Category, v1::AssetCategory::CATEGORY_CICD);
    for (const auto& c : a.Connections) EXPECT_TRUE(c->Insecure);
  }

  auto extra = std::make_unique<v1::Asset>();
  // The address is noted before the pointer is moved, to compare it with the stored one.
  const v1::Asset* kept = extra.get();
  std::vector<std::unique_ptr<v1::Asset>> more;
  more.push_back(std::move(extra));
  AddAssets(inv, std::move(more));
  EXPECT_EQ(inv.Spec->Assets.back().get(), kept);  // the record itself, not a copy

  // Without a Spec the three setters do nothing and leave it null, while AddAssets makes one even
  // for an empty list.
  v1::Inventory bare;
  MarkConnectionsInsecure(bare);
  ApplyLabels(bare, {{"a", "b"}});
  ApplyCategory(bare, v1::AssetCategory::CATEGORY_CICD);
  EXPECT_EQ(bare.Spec, nullptr);
  AddAssets(bare, {});
  ASSERT_NE(bare.Spec, nullptr);
  EXPECT_TRUE(bare.Spec->Assets.empty());
}

// Takes GetVault through three outcomes: no configuration, a type it cannot build, and a working
// memory store.
TEST(InventoryGetVault, BuildsTheConfiguredStore) {
  v1::Inventory none;
  auto missing = GetVault(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "vault configuration cannot be empty");

  v1::Inventory inv;
  inv.Spec = std::make_unique<v1::InventorySpec>();
  inv.Spec->Vault = std::make_unique<v1::VaultConfiguration>();
  inv.Spec->Vault->Name = "x";
  // Type was left unset and shows as None in the message, after the configured name.
  auto unsupported = GetVault(inv);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().Message(), "could not connect to vault: x (None)");

  inv.Spec->Vault->Type = v1::VaultType::Memory;
  auto store = GetVault(inv);
  ASSERT_TRUE(store) << store.error().Message();
  // Writing a value and reading it back shows that the returned store works and is not merely
  // present.
  v1::Secret secret;
  secret.Key = "k";
  secret.Data = "v";
  ASSERT_TRUE((*store)->Set({}, secret));
  v1::SecretID id;
  id.Key = "k";
  auto got = (*store)->Get({}, id);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Data, "v");
}

}  // namespace
}  // namespace kyt::inventory
