// Copies and URL form of a connection configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inventory/inventory.kyt.h"

namespace kyt::inventory {

namespace v1 = ::tarvoln::providers::v1;

struct CloneSettings {
  bool noDiscovery = false;
  std::optional<uint32_t> parentConnectionId;
  bool withFilters = false;
};

class CloneOption {
 public:
  virtual ~CloneOption() = default;
  virtual void Apply(CloneSettings& settings) const = 0;
};

std::shared_ptr<const CloneOption> WithoutDiscovery();
std::shared_ptr<const CloneOption> WithParentConnectionID(uint32_t id);
std::shared_ptr<const CloneOption> WithFilters();

// A deep copy with id 0, changed by the options in order; null for a null config.
std::unique_ptr<v1::Config> Clone(
    const v1::Config* config, const std::vector<std::shared_ptr<const CloneOption>>& options = {});

// scheme://host/path: the scheme "tls" when the options name "tls", else the connector type.
std::string ToUrl(const v1::Config& config);

}  // namespace kyt::inventory
