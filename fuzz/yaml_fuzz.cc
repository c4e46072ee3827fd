// Arbitrary text as JSON; what converts is read back with yaml-cpp and must hold the same value:
// the same maps, sequences and texts, numbers of the same value, texts never read as other types.
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "inventory/yaml.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A plain scalar that a YAML reader would resolve to a null, a bool or a number.
bool readsAsOtherType(const YAML::Node& n) {
  if (n.Tag() != "?") return false;  // quoted
  bool b;
  double d;
  return n.IsNull() || YAML::convert<bool>::decode(n, b) || YAML::convert<double>::decode(n, d);
}

void same(const nlohmann::json& j, const YAML::Node& n) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::object: {
      check(n.IsMap() && n.size() == j.size());
      for (const auto& kv : n) {
        check(kv.first.IsScalar() && !readsAsOtherType(kv.first));
        auto it = j.find(kv.first.Scalar());
        check(it != j.end());
        same(*it, kv.second);
      }
      return;
    }
    case T::array: {
      check(n.IsSequence() && n.size() == j.size());
      for (std::size_t i = 0; i < j.size(); ++i) same(j[i], n[i]);
      return;
    }
    case T::string:
      check(n.IsScalar() && n.Scalar() == j.get_ref<const std::string&>() && !readsAsOtherType(n));
      return;
    case T::boolean:
      check(n.IsScalar() && n.as<bool>() == j.get<bool>());
      return;
    case T::number_integer:
      check(n.IsScalar() && n.as<int64_t>() == j.get<int64_t>());
      return;
    case T::number_unsigned:
      check(n.IsScalar() && n.as<uint64_t>() == j.get<uint64_t>());
      return;
    case T::number_float: {
      double d = j.get<double>();
      // A JSON number beyond double's range reads as infinity, whose JSON text is null.
      if (!std::isfinite(d)) return check(n.IsNull());
      check(n.IsScalar() && n.as<double>() == d);
      return;
    }
    default:
      check(n.IsNull());
      return;
  }
}

// Nesting deeper than `limit`; looks no deeper than that.
bool deeper(const nlohmann::json& j, int limit) {
  if (!j.is_structured()) return false;
  if (limit == 0) return true;
  for (const auto& e : j) {
    if (deeper(e, limit - 1)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) return 0;
  auto yaml = kyt::inventory::JSONToYAML(text);
  if (!yaml) return 0;
  // This yaml-cpp reads nested nodes by recursion without a limit of its own.
  if (deeper(tree, 200)) return 0;
  try {
    same(tree, YAML::Load(*yaml));
  } catch (const YAML::Exception&) {
    std::abort();  // what we wrote does not read back
  }
  return 0;
}
