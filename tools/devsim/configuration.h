// A device's whole configuration, answered as Junos answers configuration requests: a subtree
// filter selects from it, and with inheritance the groups are applied first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace devsim {

// One element of a configuration: names and attributes as written, prefixes and all.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // character data; white space between child elements is dropped
  std::vector<Element> children;

  std::string_view Local() const;
};

// Text escaped for writing back inside an element, or inside a double-quoted attribute value.
std::string EscapeXml(std::string_view s, bool attribute);

// Reads one XML document into elements; comments and processing instructions are dropped.
kyt::Result<Element> ParseElement(std::string_view xml);

// The element written back: leaves on one line, each child on a line of its own.
std::string Serialize(const Element& e);

// A configuration request, as a device reads it.
struct ConfigRequest {
  std::optional<Element> filter;  // its <configuration> element; none selects everything
  bool inherit = false;           // get-configuration with inherit="inherit"
  bool get_config = false;        // the NETCONF get-config (answered inside <data>)
};

// get-config with a subtree filter (or none) and get-configuration; nothing for other requests.
std::optional<ConfigRequest> ReadConfigRequest(const std::string& request);

// The get-config request with the same filter, as a reply index lists it.
std::string AsGetConfig(const ConfigRequest& r);

// Junos's inheritance: every group that apply-groups names is merged in where it applies, the
// configuration's own statements first, then the groups named at nearer levels, then those named
// earlier; `groups` and `apply-groups` are not shown. Groups are matched by exact names (no
// wildcards).
Element ApplyGroups(Element configuration);

// What a subtree filter of containment and selection nodes selects, in document order; the root
// is always there.
Element SelectSubtree(const Element& configuration, const Element& filter);

}  // namespace devsim
