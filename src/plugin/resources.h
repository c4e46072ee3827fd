// A connection's resources by key (resource name and instance id), and the concurrent cache that
// holds them.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "types/value.h"

namespace kyt::plugin {

// A framework resource is mutable (its fields fill lazily); the value model holds it read-only.
using ResourcePtr = std::shared_ptr<kyt::Resource>;

class Resources {
 public:
  virtual ~Resources() = default;
  // {nullptr, false} for an absent key.
  virtual std::pair<ResourcePtr, bool> Get(const std::string& key) const = 0;
  // Replaces any earlier resource under the key.
  virtual void Set(const std::string& key, ResourcePtr resource) = 0;
};

// The resource cache: a concurrent map that any thread may read and write. Nothing is removed.
class ResourceCache final : public Resources {
 public:
  std::pair<ResourcePtr, bool> Get(const std::string& key) const override;
  void Set(const std::string& key, ResourcePtr resource) override;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, ResourcePtr> items_;
};

// Resource name, one NUL byte, instance id.
std::string CacheKey(std::string_view name, std::string_view id);

}  // namespace kyt::plugin
