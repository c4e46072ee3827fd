// Naming, labelling and combining assets and their platforms.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.kyt.h"
#include "utils/error.h"

namespace kyt::inventory {

namespace v1 = ::tarvoln::providers::v1;

// Label keys of this domain (with an optional lower-case prefix and a dot in front) are the
// korvat labels that AddKorvatLabels copies.
inline constexpr std::string_view kKorvatLabelDomain = "korvat.io";

// For callers that compare a connection's provider type with an expected one.
const Error& ErrProviderTypeMismatch();

// "name", "platform-id".
const std::vector<std::string>& PrintableKeys();
// The text of the key at `index` of PrintableKeys; an index outside the list is refused.
Result<std::string> PrintableValue(const v1::Asset& asset, size_t index);

// The name, and the platform title in parentheses when there is a platform; empty when absent.
std::string HumanName(const v1::Asset* asset);
std::string Display(const v1::Asset* asset);

// Appends the ids the asset did not hold before the call.
void EnsurePlatformID(v1::Asset& asset, const std::vector<std::string>& ids);
void AddPlatformID(v1::Asset& asset, const std::vector<std::string>& ids);
void AddLabels(v1::Asset& asset, const std::map<std::string, std::string>& labels);
void AddAnnotations(v1::Asset& asset, const std::map<std::string, std::string>& annotations);
// Copies the other asset's labels whose keys are korvat label keys.
void AddKorvatLabels(v1::Asset& asset, const v1::Asset* other);
bool IsKorvatLabelKey(std::string_view key);

// Takes the platform when the asset has none, else merges it into the asset's platform.
void MergePlatform(v1::Asset& asset, std::unique_ptr<v1::Platform> platform);

// Non-empty fields of `other` override the target's; label and metadata entries are added. A
// missing target is logged as a failure.
void Merge(v1::Platform* target, const v1::Platform* other);
bool IsFamily(const v1::Platform* platform, std::string_view name);
// The title extended by a readable name of the runtime or kind, for operating systems and
// workloads.
std::string PrettyTitle(const v1::Platform* platform);

}  // namespace kyt::inventory
