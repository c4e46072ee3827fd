// Package URLs (the package-url specification): a small writer and the platform URL of an asset.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "inventory/inventory.kyt.h"
#include "utils/error.h"

namespace kyt::junos::resources::purl {

struct Qualifier {
  std::string key;
  std::string value;
};
using Qualifiers = std::vector<Qualifier>;

struct PackageURL {
  std::string type;
  std::string ns;  // namespace segments joined by "/"
  std::string name;
  std::string version;
  Qualifiers qualifiers;  // written in the order given
  std::string subpath;

  // "pkg:" type "/" [namespace "/"] name ["@" version] ["?" qualifiers] ["#" subpath]
  std::string ToString() const;
};

// The qualifiers of a map in byte order of their keys, leaving out empty values.
Qualifiers NewQualifiers(const std::map<std::string, std::string>& values);

// "pkg:platform/<name>@<version>?runtime=<runtime>"; fails with "platform is required" without one.
Result<std::string> NewPlatformPurl(const tarvoln::providers::v1::Platform* platform);

}  // namespace kyt::junos::resources::purl
