/*
 * Copies connection configurations and writes them as URLs. The option functions each wrap a small
 * function in a Setter. Clone first lets all options fill one CloneSettings and only then changes
 * the copy, so the order of different options does not matter; of two parent ids the later one
 * wins.
 */
#include "inventory/config.h"

namespace kyt::inventory {
namespace {

class Setter final : public CloneOption {
 public:
  explicit Setter(void (*apply)(CloneSettings&, uint32_t), uint32_t arg = 0)
      : apply_(apply), arg_(arg) {}
  void Apply(CloneSettings& s) const override { apply_(s, arg_); }

 private:
  void (*apply_)(CloneSettings&, uint32_t);
  uint32_t arg_;
};

}  // namespace

std::shared_ptr<const CloneOption> WithoutDiscovery() {
  return std::make_shared<Setter>([](CloneSettings& s, uint32_t) { s.noDiscovery = true; });
}
std::shared_ptr<const CloneOption> WithParentConnectionID(uint32_t id) {
  return std::make_shared<Setter>([](CloneSettings& s, uint32_t v) { s.parentConnectionId = v; },
                                  id);
}
std::shared_ptr<const CloneOption> WithFilters() {
  return std::make_shared<Setter>([](CloneSettings& s, uint32_t) { s.withFilters = true; });
}

std::unique_ptr<v1::Config> Clone(const v1::Config* config,
                                  const std::vector<std::shared_ptr<const CloneOption>>& options) {
  if (config == nullptr) return nullptr;
  CloneSettings settings;
  for (const auto& o : options)
    if (o) o->Apply(settings);
  auto copy = config->CloneVT();
  copy->Id = 0;
  // Discovery becomes an empty record here, not a null pointer.
  if (settings.noDiscovery) copy->Discover = std::make_unique<v1::Discovery>();
  // Tests for presence, so a parent id of 0 is set too.
  if (settings.parentConnectionId) copy->ParentConnectionId = *settings.parentConnectionId;
  if (settings.withFilters) {
    if (!copy->Discover) copy->Discover = std::make_unique<v1::Discovery>();
    // Read from `config`, because the copy's Discover may just have been emptied; both options
    // together keep only the filters.
    copy->Discover->Filter =
        config->Discover ? config->Discover->Filter : std::map<std::string, std::string>{};
  }
  return copy;
}

std::string ToUrl(const v1::Config& config) {
  // The presence of the "tls" option counts, not its value.
  std::string scheme = config.Options.count("tls") ? "tls" : config.Type;
  std::string host = config.Host;
  constexpr std::string_view kPrefix = "sha256:";
  if (host.starts_with(kPrefix)) {
    // Once the host starts with the prefix, every occurrence is dropped: "sha256:sha256:ab"
    // becomes "ab".
    std::string out;
    for (size_t i = 0; i < host.size();) {
      if (host.compare(i, kPrefix.size(), kPrefix) == 0) {
        i += kPrefix.size();
      } else {
        out += host[i++];
      }
    }
    host = std::move(out);
  }
  std::string path = config.Path;
  if (!path.empty() && path.front() != '/') path = "/" + path;
  return scheme + "://" + host + path;
}

}  // namespace kyt::inventory
