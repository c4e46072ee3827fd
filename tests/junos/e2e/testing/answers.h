// Reading the provider's answers in end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/host/provider_host.h"
#include "types/convert.h"

namespace kyt::host::testing {

// One field's value; the test fails when the call or the field does.
inline types::RawDataPtr FieldValue(ProviderHost& host, uint32_t conn, const std::string& resource,
                                    const std::string& id, const std::string& field) {
  auto res = host.Get(conn, resource, id, field);
  EXPECT_TRUE(res) << res.error().Message();
  if (!res) return nullptr;
  EXPECT_EQ((*res)->Error, "") << resource << "." << field;
  return types::RawDataOf((*res)->Data.get());
}

// The ids of a list of resources.
inline std::vector<std::string> ResourceIds(const types::RawDataPtr& list) {
  std::vector<std::string> out;
  if (!list) return out;
  const types::ListPtr* l = list->Value.If<types::ListPtr>();
  if (!l || !*l) return out;
  for (const auto& el : **l) {
    if (auto* r = el.If<types::ResourcePtr>(); r && *r) out.push_back((*r)->KytID());
  }
  return out;
}

// Fails at every field of a resource tree (ProviderHost::ReadResource) that holds only an error.
inline void ExpectNoFieldErrors(const nlohmann::json& v, const std::string& path) {
  if (v.is_object()) {
    EXPECT_FALSE(v.size() == 1 && v.contains("error")) << path << ": " << v.dump();
    for (auto& [k, x] : v.items()) ExpectNoFieldErrors(x, path + "." + k);
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); i++)
      ExpectNoFieldErrors(v[i], path + "[" + std::to_string(i) + "]");
  }
}

}  // namespace kyt::host::testing
