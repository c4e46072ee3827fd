// Operations on an inventory document: YAML form, its secret store, credential pre-processing,
// validation and bulk changes to every asset.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.kyt.h"
#include "utils/error.h"
#include "vault/vault.h"

namespace kyt::inventory {

namespace v1 = ::tarvoln::providers::v1;

// Key domain of the inventory labels this system sets (not the korvat label domain).
inline constexpr std::string_view kKorvatAppDomain = "korvat.com";
// Label of an inventory's metadata holding the path of the file it was read from; relative key
// paths are taken from that file's folder.
inline constexpr std::string_view kSourceFileLabel = "korvat.com/source-file";

// The inventory as YAML. It holds the logins in the clear, so it goes to the file it is meant for
// and nowhere else: never to a log or a message.
Result<std::string> ToYAML(const v1::Inventory& inventory);

// The secret store the inventory's vault configuration names, or the factory's error as it comes
// (an inventory without settings has no configuration).
Result<std::unique_ptr<vault::Vault>> GetVault(const v1::Inventory& inventory);

// Where "~/" and relative key paths lead; the process's own by default.
struct PathContext {
  std::function<Result<std::string>()> homeDir = {};     // default: CurrentUserHome
  std::function<Result<std::string>()> workingDir = {};  // default: WorkingDir
};

// Moves every inline login into the inventory's credential map under a new secret id, leaving a
// reference in the connection, normalises the map's entries and reads their key files. Changes
// made before a failure stay.
Status PreProcess(v1::Inventory& inventory, const PathContext& paths = {});

// The first connection credential that is not a reference into the credential map.
Status Validate(const v1::Inventory& inventory);
// Nothing when `credential` is a reference: a secret id and no type.
Status IsValidCredentialRef(const v1::Credential* credential);

void MarkConnectionsInsecure(v1::Inventory& inventory);
// Appends the records themselves, creating the inventory's settings when missing.
void AddAssets(v1::Inventory& inventory, std::vector<std::unique_ptr<v1::Asset>> assets);
void ApplyLabels(v1::Inventory& inventory, const std::map<std::string, std::string>& labels);
void ApplyCategory(v1::Inventory& inventory, v1::AssetCategory category);

}  // namespace kyt::inventory
