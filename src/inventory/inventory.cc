/*
 * Prepares an inventory for use and applies bulk changes to it in place. PreProcess turns the
 * logins in connections into references and keeps the logins themselves in the credential map,
 * then completes each map entry, reading its key file if it names one. Validate checks for the
 * form that PreProcess leaves behind, so it belongs after it. The remaining functions convert the
 * inventory to YAML, open its vault, or append and change assets, creating the settings only where
 * something has to be stored.
 */
#include "inventory/inventory.h"

#include "inventory/sortable_id.h"
#include "inventory/yaml.h"
#include "utils/files.h"
#include "utils/strings.h"
#include "vault/config/factory.h"
#include "vault/credential.h"

namespace kyt::inventory {
namespace {

// Absent elements of the walked lists are skipped: they hold nothing to change.
template <class F>
void forEachConnection(v1::Inventory& inventory, F&& f) {
  if (!inventory.Spec) return;
  for (auto& asset : inventory.Spec->Assets) {
    if (!asset) continue;
    for (auto& conn : asset->Connections)
      if (conn) f(*conn);
  }
}

template <class F>
void forEachAsset(v1::Inventory& inventory, F&& f) {
  if (!inventory.Spec) return;
  for (auto& asset : inventory.Spec->Assets)
    if (asset) f(*asset);
}

// An inline login moves into the map; a reference drops whatever inline secrets it carries.
Status moveToMap(v1::Credential& cred, v1::InventorySpec& spec) {
  // A secret id marks a reference. User and type are left alone here, so a reference that carries
  // a type is still refused by Validate.
  if (!cred.SecretId.empty()) {
    cred.Secret.clear();
    cred.PrivateKey.clear();
    cred.PrivateKeyPath.clear();
    cred.Password.clear();
    return {};
  }
  // The id is made before anything is changed, so a failure leaves this login as it was.
  KYT_ASSIGN_OR_RETURN(std::string id, NewSortableId());
  // Set before the copy is taken, so the map entry carries its own id. The clearing has to follow
  // the copy, or the map would receive an empty login.
  cred.SecretId = id;
  spec.Credentials.insert_or_assign(id, cred.CloneVT());
  cred.User.clear();
  // IsValidCredentialRef accepts a reference only with an undefined type; the real type lives on
  // in the map entry.
  cred.Type = v1::CredentialType::undefined;
  cred.Secret.clear();
  cred.PrivateKey.clear();
  cred.PrivateKeyPath.clear();
  cred.Password.clear();
  return {};
}

Result<std::string> resolveKeyPath(const std::string& path, const v1::Inventory& inventory,
                                   const PathContext& paths) {
  // Only "~/" means the home folder; a path such as "~name/key" is treated as relative.
  if (path.starts_with("~/")) {
    KYT_ASSIGN_OR_RETURN(std::string home, paths.homeDir ? paths.homeDir() : CurrentUserHome());
    return JoinPath(home, std::string_view(path).substr(2));
  }
  if (path.starts_with("/")) return path;
  // Metadata must exist by now; PreProcess creates it before any entry is loaded. With a source
  // file "/etc/inv.yml", the path "keys/a" is looked for under "/etc".
  const auto& labels = inventory.Metadata->Labels;
  if (auto it = labels.find(std::string(kSourceFileLabel)); it != labels.end())
    return JoinPath(DirName(it->second), path);
  KYT_ASSIGN_OR_RETURN(std::string cwd, paths.workingDir ? paths.workingDir() : WorkingDir());
  return JoinPath(cwd, path);
}

Status loadEntry(const std::string& key, v1::Credential& cred, const v1::Inventory& inventory,
                 const PathContext& paths) {
  // The map key wins over any secret id written in the entry, so references by key and the entry's
  // own id agree.
  cred.SecretId = key;
  vault::PreProcess(cred);
  if (cred.PrivateKeyPath.empty()) return {};
  KYT_ASSIGN_OR_RETURN(std::string resolved, resolveKeyPath(cred.PrivateKeyPath, inventory, paths));
  // The cause may quote the file; the message names only the path.
  auto bytes = ReadSmallFile(resolved);
  if (!bytes) return Fail("cannot read credential: " + ShownText(resolved));
  cred.Secret = std::move(*bytes);
  // A type that is already set is kept; only an untyped entry with a key file becomes a private
  // key.
  if (cred.Type == v1::CredentialType::undefined) cred.Type = v1::CredentialType::private_key;
  return {};
}

}  // namespace

Result<std::string> ToYAML(const v1::Inventory& inventory) {
  auto json = inventory.MarshalJSON();
  if (!json) return Fail(Error::Wrap(json.error(), "error marshaling into JSON"));
  return JSONToYAML(*json);
}

Result<std::unique_ptr<vault::Vault>> GetVault(const v1::Inventory& inventory) {
  // Missing settings and missing vault settings both reach the factory as null.
  return vault::config::New(inventory.Spec ? inventory.Spec->Vault.get() : nullptr);
}

Status PreProcess(v1::Inventory& inventory, const PathContext& paths) {
  if (!inventory.Spec) inventory.Spec = std::make_unique<v1::InventorySpec>();
  if (!inventory.Metadata) inventory.Metadata = std::make_unique<v1::ObjectMeta>();
  v1::InventorySpec& spec = *inventory.Spec;

  // This pass must finish before the next one: it adds entries to the map, and the moved logins
  // need their key files loaded as well.
  for (auto& asset : spec.Assets) {
    if (!asset) continue;
    for (auto& conn : asset->Connections) {
      if (!conn) continue;
      for (auto& cred : conn->Credentials) {
        if (!cred) continue;
        KYT_RETURN_IF_ERROR(moveToMap(*cred, spec));
      }
    }
  }

  for (auto& [key, cred] : spec.Credentials) {
    if (!cred) continue;  // an entry read without a value: nothing to load
    KYT_RETURN_IF_ERROR(loadEntry(key, *cred, inventory, paths));
  }
  return {};
}

Status IsValidCredentialRef(const v1::Credential* credential) {
  if (credential == nullptr || credential->SecretId.empty())
    return Fail("credential is missing the secret_id");
  if (credential->Type != v1::CredentialType::undefined)
    return Fail("credential reference has a wrong type defined");
  return {};
}

Status Validate(const v1::Inventory& inventory) {
  if (!inventory.Spec) return {};
  for (const auto& asset : inventory.Spec->Assets) {
    if (!asset) continue;
    for (const auto& conn : asset->Connections) {
      if (!conn) continue;
      // A null credential is not skipped here, unlike null assets and connections:
      // IsValidCredentialRef reports it as missing its secret id. The first failure ends the
      // check.
      for (const auto& cred : conn->Credentials)
        KYT_RETURN_IF_ERROR(IsValidCredentialRef(cred.get()));
    }
  }
  return {};
}

void MarkConnectionsInsecure(v1::Inventory& inventory) {
  forEachConnection(inventory, [](v1::Config& conn) { conn.Insecure = true; });
}

void AddAssets(v1::Inventory& inventory, std::vector<std::unique_ptr<v1::Asset>> assets) {
  if (!inventory.Spec) inventory.Spec = std::make_unique<v1::InventorySpec>();
  // Null records are appended too; the functions that walk the assets skip them.
  for (auto& a : assets) inventory.Spec->Assets.push_back(std::move(a));
}

void ApplyLabels(v1::Inventory& inventory, const std::map<std::string, std::string>& labels) {
  forEachAsset(inventory, [&](v1::Asset& asset) {
    // A label the asset already has under the same key is overwritten.
    for (const auto& [k, v] : labels) asset.Labels.insert_or_assign(k, v);
  });
}

void ApplyCategory(v1::Inventory& inventory, v1::AssetCategory category) {
  forEachAsset(inventory, [&](v1::Asset& asset) { asset.Category = category; });
}

}  // namespace kyt::inventory
