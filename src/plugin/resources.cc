/*
 * Guards a hash map with a reader-writer lock: lookups share it, stores hold it alone.
 */
#include "plugin/resources.h"

#include <mutex>

namespace kyt::plugin {

std::pair<ResourcePtr, bool> ResourceCache::Get(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return {nullptr, false};
  return {it->second, true};
}

void ResourceCache::Set(const std::string& key, ResourcePtr resource) {
  std::unique_lock lock(mu_);
  items_[key] = std::move(resource);
}

std::string CacheKey(std::string_view name, std::string_view id) {
  std::string key;
  key.reserve(name.size() + 1 + id.size());
  key.append(name);
  // Without a separator, "ab" with "c" and "a" with "bc" would share the key "abc".
  key.push_back('\0');
  key.append(id);
  return key;
}

}  // namespace kyt::plugin
