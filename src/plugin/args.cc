/*
 * Converts argument maps between their wire forms and raw in-memory values, one name at a time.
 */
#include "plugin/args.h"

#include "resources/not_ready.h"
#include "types/convert.h"
#include "utils/strings.h"

namespace kyt::plugin {

const kyt::Error& NotReady() { return resources::NotReady(); }

types::Args PrimitiveArgsToRawDataArgs(const PrimitiveArgs& args, const Resources* cache) {
  types::Args out;
  for (const auto& [name, prim] : args) {
    // A resource type is the kResourceLike byte followed by the resource's name, so substr(1)
    // gives the name used in the cache key.
    if (prim && !prim->Type.empty() &&
        static_cast<uint8_t>(prim->Type[0]) == types::kResourceLike) {
      std::string resource = prim->Type.substr(1);
      if (cache) {
        auto [hit, ok] = cache->Get(CacheKey(resource, prim->Value));
        if (ok && hit) {
          out[name] = types::ResourceData(hit, resource);
          continue;
        }
      }
    }
    // Also reached by a resource reference when there is no cache or the lookup finds nothing.
    out[name] = types::RawDataOf(prim.get());
  }
  return out;
}

kyt::Result<PrimitiveArgs> RawDataArgsToPrimitiveArgs(const types::Args& args) {
  PrimitiveArgs out;
  for (const auto& [name, value] : args) {
    llx::Result res = value ? types::ResultOf(*value) : llx::Result();
    // A null value fails here too, and the entries converted so far are dropped with the local
    // map.
    if (!value || !res.Error.empty()) {
      return kyt::Fail("failed to serialize, error in raw data '" + kyt::ShownText(name) + "'");
    }
    out[name] = std::move(res.Data);
  }
  return out;
}

types::Args ProtoArgsToRawDataArgs(const ResultArgs& fields) {
  types::Args out;
  for (const auto& [name, res] : fields) out[name] = types::RawDataOf(res.get());
  return out;
}

}  // namespace kyt::plugin
