/*
 * Builds display texts for assets and platforms, and folds ids, labels and platform details into
 * an asset the caller owns. PrintableValue and Display get the asset's name through HumanName,
 * while PrettyTitle draws on the two name tables. Platforms are combined in Merge, where non-empty
 * incoming data wins and empty data erases nothing. No state is kept between calls beyond
 * constants, some of them built on first use.
 */
#include "inventory/asset.h"

#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "logger/logger.h"

namespace kyt::inventory {
namespace {

// The domain's dot stays unescaped, so any character matches in its place. Compiled on first use
// (thread-safe), not while the process starts.
const RE2& korvatLabelKey() {
  // The object is never freed, so the pattern stays usable while other statics are destroyed. At
  // most one prefix label fits before the domain: "k8s.korvat.io/name" matches,
  // "a.b.korvat.io/name" does not.
  static const RE2* re = new RE2("^[a-z0-9]*\\.?" + std::string(kKorvatLabelDomain) + "/");
  return *re;
}

struct NiceName {
  std::string_view key;
  std::string_view name;
};

constexpr NiceName kRuntimeNames[] = {
    {"aws-ec2-instance", "AWS EC2 Instance"},
    {"azure-vm", "Azure Virtual Machine"},
    {"gcp-vm", "GCP Virtual Machine"},
    {"vsphere-vm", "vSphere Virtual Machine"},
    {"vsphere-host", "vSphere Host"},
    {"docker-container", "Docker Container"},
    {"docker-image", "Docker Image"},
    {"k8s-cluster", "Kubernetes Cluster"},
    {"k8s-manifest", "Kubernetes Manifest File"},
};

constexpr NiceName kKindNames[] = {
    {"baremetal", "Bare metal system"},
    {"virtualmachine", "Virtual machine"},
    {"container", "Container"},
    {"container-image", "Container image"},
    {"virtualmachine-image", "Virtual machine image"},
};

// Scans in table order; an unknown key gives an empty view, which PrettyTitle relies on.
template <size_t N>
std::string_view lookup(const NiceName (&table)[N], std::string_view key) {
  for (const auto& n : table)
    if (n.key == key) return n.name;
  return {};
}

bool holds(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

const Error& ErrProviderTypeMismatch() {
  static const Error e = Error::New("provider type does not match");
  return e;
}

const std::vector<std::string>& PrintableKeys() {
  static const std::vector<std::string> keys = {"name", "platform-id"};
  return keys;
}

Result<std::string> PrintableValue(const v1::Asset& asset, size_t index) {
  // The case numbers follow the order of PrintableKeys, so a key added or moved there needs the
  // same change here.
  switch (index) {
    case 0:
      return HumanName(&asset);
    case 1: {
      std::string out;
      // The blank goes before each id but the first: "a" and "b" give "a b", no ids give an empty
      // text.
      for (size_t i = 0; i < asset.PlatformIds.size(); ++i)
        out += (i ? " " : "") + asset.PlatformIds[i];
      return out;
    }
    default:
      return Fail(Errorf("printable key index {} is out of range", index));
  }
}

std::string HumanName(const v1::Asset* asset) {
  if (asset == nullptr) return {};
  if (!asset->Platform) return asset->Name;
  return asset->Name + " (" + asset->Platform->Title + ")";
}

std::string Display(const v1::Asset* asset) { return HumanName(asset); }

void EnsurePlatformID(v1::Asset& asset, const std::vector<std::string>& ids) {
  // A snapshot that the loop does not update: an asset holding "a" and given "a", "b", "b" ends
  // with "a", "b", "b".
  std::set<std::string, std::less<>> before(asset.PlatformIds.begin(), asset.PlatformIds.end());
  for (const auto& id : ids)
    if (!before.count(id)) asset.PlatformIds.push_back(id);
}

// Unlike EnsurePlatformID, this does not look for ids already held.
void AddPlatformID(v1::Asset& asset, const std::vector<std::string>& ids) {
  asset.PlatformIds.insert(asset.PlatformIds.end(), ids.begin(), ids.end());
}

void AddLabels(v1::Asset& asset, const std::map<std::string, std::string>& labels) {
  for (const auto& [k, v] : labels) asset.Labels[k] = v;
}

void AddAnnotations(v1::Asset& asset, const std::map<std::string, std::string>& annotations) {
  for (const auto& [k, v] : annotations) asset.Annotations[k] = v;
}

bool IsKorvatLabelKey(std::string_view key) { return RE2::PartialMatch(key, korvatLabelKey()); }

void AddKorvatLabels(v1::Asset& asset, const v1::Asset* other) {
  if (other == nullptr) return;
  for (const auto& [k, v] : other->Labels)
    if (IsKorvatLabelKey(k)) asset.Labels[k] = v;
}

// A null `platform` changes nothing on either path: an absent platform stays absent, and Merge
// returns at once.
void MergePlatform(v1::Asset& asset, std::unique_ptr<v1::Platform> platform) {
  if (!asset.Platform) {
    asset.Platform = std::move(platform);
    return;
  }
  Merge(asset.Platform.get(), platform.get());
}

void Merge(v1::Platform* target, const v1::Platform* other) {
  // Tested before the target, because the failure log below calls other->String().
  if (other == nullptr) return;
  if (target == nullptr) {
    logger::Error()
        .Err(Error::New("cannot merge into a missing platform"))
        .Str("target", "")
        .Str("source", other->String())
        .Msg("unable to merge platform details");
    return;
  }
  auto text = [](std::string& to, const std::string& from) {
    if (!from.empty()) to = from;
  };
  // A list is replaced as a whole, not joined, whereas maps are merged key by key.
  auto list = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    if (!from.empty()) to = from;
  };
  auto map = [](std::map<std::string, std::string>& to,
                const std::map<std::string, std::string>& from) {
    for (const auto& [k, v] : from) to[k] = v;
  };
  text(target->Name, other->Name);
  text(target->Arch, other->Arch);
  text(target->Title, other->Title);
  list(target->Family, other->Family);
  text(target->Build, other->Build);
  text(target->Version, other->Version);
  text(target->Kind, other->Kind);
  list(target->TechnologyUrlSegments, other->TechnologyUrlSegments);
  text(target->Runtime, other->Runtime);
  map(target->Labels, other->Labels);
  map(target->Metadata, other->Metadata);
}

bool IsFamily(const v1::Platform* platform, std::string_view name) {
  return platform != nullptr && holds(platform->Family, name);
}

std::string PrettyTitle(const v1::Platform* platform) {
  if (platform == nullptr) return {};
  const std::string& title = platform->Title;
  if (!holds(platform->Family, "k8s-workload") && !holds(platform->Family, "os")) return title;
  // A set runtime decides alone; the kind is not tried when the runtime is missing from its table.
  std::string nice(platform->Runtime.empty() ? lookup(kKindNames, platform->Kind)
                                             : lookup(kRuntimeNames, platform->Runtime));
  if (title.empty()) return nice;
  if (nice.find(title) != std::string::npos) return nice;
  // An empty `nice` is found in every title, so an unknown runtime or kind returns the title
  // without a trailing comma. Otherwise "Debian" on "docker-container" becomes "Debian, Docker
  // Container".
  if (title.find(nice) != std::string::npos) return title;
  return title + ", " + nice;
}

}  // namespace kyt::inventory
