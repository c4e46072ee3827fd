// What our schemas say beyond the .proto language: which fields hold secrets, and how enums read
// and write JSON. One line per rule; the generator turns them into tables.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kytgen {

// Fields whose value the text form of a record never shows.
inline const std::set<std::string> kSecretFields = {
    "tarvoln.providers.v1.Secret.data",
    "tarvoln.providers.v1.Credential.secret",
    "tarvoln.providers.v1.Credential.password",
    "tarvoln.providers.v1.Credential.private_key",
    // A store's options hold its token or file password beside harmless settings.
    "tarvoln.providers.v1.VaultConfiguration.OptionsEntry.value",
    "korvat.kyt.upstream.v1.ServiceAccountCredentials.private_key",
    "korvat.kyt.upstream.v1.ServiceAccountCredentials.token",
    "korvat.kyt.upstream.v1.AgentRegistrationRequest.token",
    "korvat.kyt.upstream.v1.ExchangeSSHKeyResponse.private_key",
    "korvat.kyt.upstream.v1.ExchangeExternalTokenRequest.jwt_token",
    "korvat.kyt.upstream.v1.ExchangeExternalTokenResponse.base64_credential",
};

// Packages whose records hold their nested records by shared pointer: merged resource schemas
// share field, init and resource records between them.
inline const std::set<std::string> kSharedRecordPackages = {"korvat.resources"};

// Map fields that tell an absent table from a present, empty one (wire::PresenceMap).
inline const std::set<std::string> kPresenceMaps = {"korvat.resources.ResourceInfo.fields"};

// Extra names of an enum's values. `byNumber` tables map each number to one name; the others map
// names to numbers (several names may share one).
struct AliasTable {
  std::string name;  // the C++ table name
  bool byNumber;
  std::vector<std::pair<std::string, int>> entries;
};

// The JSON rule of one enum; the fields mirror kyt::wire::EnumJSON.
struct EnumRule {
  std::string writeAs;    // "Number", "Name" or "Alias"
  std::string nonString;  // "AsEmpty", "Unknown" or "ReaderError"
  bool lower = false;
  std::string prefix = {};
  bool exactFallback = false;
  std::string unknown;
  bool rawInError = true;
  const AliasTable* aliases = nullptr;
};

inline const AliasTable kVaultTypeKebab = {"vaultTypeKebabNames",
                                           true,
                                           {{"none", 0},
                                            {"keyring", 1},
                                            {"linux-kernel-keyring", 2},
                                            {"encrypted-file", 3},
                                            {"hashicorp-vault", 4},
                                            {"gcp-secret-manager", 5},
                                            {"aws-secrets-manager", 6},
                                            {"aws-parameter-store", 7},
                                            {"gcp-berglas", 8},
                                            {"memory", 9}}};

inline const AliasTable kLegacyBackendNames = {
    "legacyBackendNames",
    false,
    {{"local", 0},       {"ssh", 3},          {"winrm", 4},
     {"docker", 21},     {"docker+image", 1}, {"docker+container", 2},
     {"aws+ssm", 5},     {"cr", 6},           {"tar", 7},
     {"mock", 8},        {"equinix", 20},     {"oci", 33},
     {"vsphere", 9},     {"arista", 10},      {"aws", 12},
     {"gcp", 13},        {"az", 14},          {"ms365", 15},
     {"ipmi", 16},       {"vsphere+vm", 17},  {"fs", 18},
     {"k8s", 19},        {"github", 22},      {"opc-ua", 34},
     {"vagrant", 23},    {"aws-ec2-ebs", 24}, {"gitlab", 25},
     {"terraform", 26},  {"host", 27},        {"aws-ec2-connect", 3},
     {"aws-ec2-ssm", 3}, {"okta", 29},        {"googleworkspace", 30},
     {"slack", 31},      {"vcd", 32},         {"gcp-compute-instance", 35}}};

inline const AliasTable kAssetCategoryNames = {
    "assetCategoryNames", false, {{"fleet", 0}, {"inventory", 0}, {"cicd", 1}}};

inline const std::map<std::string, EnumRule> kEnumRules = {
    {"tarvoln.providers.v1.CredentialType",
     {.writeAs = "Name", .nonString = "AsEmpty", .unknown = "unknown type value: "}},
    {"tarvoln.providers.v1.SecretEncoding",
     {.writeAs = "Name",
      .nonString = "Unknown",
      .lower = true,
      .prefix = "encoding_",
      .exactFallback = true,
      .unknown = "unknown type value: "}},
    {"tarvoln.providers.v1.VaultType",
     {.writeAs = "Alias",
      .nonString = "ReaderError",
      .lower = true,
      .exactFallback = true,
      .unknown = "unknown type value: ",
      .rawInError = false,
      .aliases = &kVaultTypeKebab}},
    {"tarvoln.providers.v1.ProviderType",
     {.writeAs = "Number",
      .nonString = "AsEmpty",
      .unknown = "unknown backend value: ",
      .aliases = &kLegacyBackendNames}},
    {"tarvoln.providers.v1.AssetCategory",
     {.writeAs = "Number",
      .nonString = "AsEmpty",
      .unknown = "unknown backend value: ",
      .aliases = &kAssetCategoryNames}},
};

}  // namespace kytgen
