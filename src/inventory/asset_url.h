// Walking asset URL paths (key and value pairs) through a tree of branches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.kyt.h"
#include "utils/error.h"

namespace kyt::inventory {

namespace v1 = ::tarvoln::providers::v1;

inline constexpr size_t kMaxBranchValueLength = 200;
inline constexpr size_t kMaxAssetUrlChainLength = 100;
inline constexpr std::string_view kBranchValuePattern = "^[A-Za-z0-9_ .-]+$";

struct KV {
  std::string Key;
  std::string Value;
};
// A path through the tree; the first pair addresses the node the walk starts on.
using AssetUrlChain = std::vector<KV>;

// Where a walk ended: the node whose key the last pair named (a node of the tree, not a copy) and
// that pair's value.
struct AssetUrlMatch {
  const v1::AssetUrlBranch* node = nullptr;
  std::string value;
};

// "*" or letters, digits, underscores, blanks, dots and hyphens, at most 200 bytes.
Status ValidateBranchValue(std::string_view value);

// Walks `chain` from `root`. An exact value wins over the "*" child; the last value is checked
// but not looked up.
Result<AssetUrlMatch> FindPath(const v1::AssetUrlBranch& root, const AssetUrlChain& chain);

}  // namespace kyt::inventory
