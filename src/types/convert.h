// Conversions between in-memory values and their serialisable form.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "llx/llx.kyt.h"
#include "types/primitive.h"
#include "types/value.h"
#include "types/value_depth.h"
#include "types/value_resolver.h"

namespace kyt::types {

using PrimitiveList = std::vector<std::unique_ptr<llx::Primitive>>;
using PrimitiveMap = std::map<std::string, std::unique_ptr<llx::Primitive>>;

// In-memory to serialisable.
kyt::Result<PrimitivePtr> raw2primitive(const HostValue& v, const Type& t);
kyt::Result<PrimitivePtr> dict2primitive(const HostValue& v);
// Never fails: a conversion failure becomes the result's error text.
llx::Result ResultOf(const RawData& d);
llx::Result ResultOf(const RawResult& r);
// Converts as if the value had type `t`; casting to bool uses truthiness.
kyt::Result<llx::Result> CastResult(const RawData& d, const Type& t);
llx::Result CastResult(const RawResult& r, const Type& t);

// Serialisable to in-memory. Reading never fails outright: failures travel as the value's error.
RawDataPtr RawDataOf(const llx::Primitive* p);
// Null for an absent result.
RawDataPtr RawDataOf(const llx::Result* r);
std::optional<RawResult> RawResultV2(const llx::Result* r);

struct ArrayResult {
  std::optional<List> list;  // absent when the conversion stopped
  uint64_t wait = 0;
  std::optional<kyt::Error> error;
};
// Elements of the exact ref code are resolved through the resolver when one is given.
ArrayResult primitive2array(ValueResolver* resolver, uint64_t ref,
                            std::span<const std::unique_ptr<llx::Primitive>> list);

struct MapResult {
  std::optional<StringMap> map;
  std::optional<kyt::Error> error;
};
MapResult primitive2mapV2(const PrimitiveMap& m);
MapResult primitive2rawdataMapV2(const PrimitiveMap& m);

struct DictResult {
  HostValue value;
  std::optional<kyt::Error> error;
};
DictResult primitive2dictV2(const llx::Primitive& p);

// The comparison and logical operator labels the executor looks up in a chunk's label.
const std::set<std::string>& comparableOperatorTable();

}  // namespace kyt::types
