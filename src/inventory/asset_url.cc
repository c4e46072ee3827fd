/*
 * Resolves a chain of key and value pairs to a node of a branch tree, one level per pair. FindPath
 * compares each pair's key with the current node and passes its value to ValidateBranchValue
 * before it descends. The returned node belongs to the tree, so the tree must outlive the match.
 */
#include "inventory/asset_url.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "utils/strings.h"

namespace kyt::inventory {
namespace {

// Compiled on first use (thread-safe), not while the process starts.
const RE2& branchValuePattern() {
  static const RE2* re = new RE2(std::string(kBranchValuePattern));
  return *re;
}

}  // namespace

Status ValidateBranchValue(std::string_view value) {
  // Comes first, so that this message quotes only 100 bytes and the pattern sees at most 200.
  if (value.size() > kMaxBranchValueLength) {
    return Fail(Errorf("asset url branch value is too long: {}...", value.substr(0, 100)));
  }
  if (value.empty()) return Fail("asset url branch value cannot be empty");
  // The pattern's character set does not include "*".
  if (value == "*") return {};
  if (RE2::FullMatch(value, branchValuePattern())) return {};
  return Fail(Errorf("asset url branch value '{}' must only contain valid characters: {}", value,
                     kBranchValuePattern));
}

Result<AssetUrlMatch> FindPath(const v1::AssetUrlBranch& root, const AssetUrlChain& chain) {
  if (chain.size() > kMaxAssetUrlChainLength) return Fail("asset url branch path is too long");
  const v1::AssetUrlBranch* node = &root;
  if (chain.empty()) return AssetUrlMatch{node, ""};
  for (size_t i = 0;; ++i) {
    const KV& kv = chain[i];
    if (kv.Key != node->Key) {
      return Fail(Errorf("asset url path key is invalid (expected '{}', got '{}')", node->Key,
                         ShownText(kv.Key)));
    }
    KYT_RETURN_IF_ERROR(ValidateBranchValue(kv.Value));
    // For a=1, b=2 the walk looks up "1" and returns the node keyed b with "2".
    if (i + 1 == chain.size()) return AssetUrlMatch{node, kv.Value};
    if (node->Values.empty())
      return Fail("asset url search ended prematurely, no more keys in this chain");
    auto it = node->Values.find(kv.Value);
    // The fallback is chosen level by level: once an exact child is taken, a dead end below it
    // does not lead back to "*".
    if (it == node->Values.end()) it = node->Values.find("*");
    if (it == node->Values.end())
      return Fail(Errorf("cannot find asset url branch for '{}={}'", ShownText(kv.Key), kv.Value));
    if (it->second == nullptr) {
      return Fail(Errorf("ran into premature end for asset url branch '{}={}'", ShownText(kv.Key),
                         kv.Value));
    }
    node = it->second.get();
  }
}

}  // namespace kyt::inventory
