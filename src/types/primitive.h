// Serialisable values: constructors of llx Primitive records and the shared constant primitives.
// A record owns its children, so a constant placed inside another record is placed as a copy; the
// constants themselves are reachable only read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "llx/llx.kyt.h"
#include "types/timex.h"
#include "types/type.h"

namespace kyt::types {

using PrimitivePtr = std::unique_ptr<llx::Primitive>;

const llx::Primitive& unsetPrimitive();
const llx::Primitive& nullPrimitive();
const llx::Primitive& emptyPrimitive();
const llx::Primitive& intInfinityPrimitive();
const llx::Primitive& intNegInfinityPrimitive();
const llx::Primitive& unboundedFuturePrimitive();
const llx::Primitive& unboundedPastPrimitive();

PrimitivePtr NewPrimitive(const Type& t, std::string value = {});
// A copy of a constant or any other primitive.
PrimitivePtr Copy(const llx::Primitive& p);

PrimitivePtr BoolPrimitive(bool b);
PrimitivePtr IntPrimitive(int64_t n);
PrimitivePtr FloatPrimitive(double f);
PrimitivePtr StringPrimitive(std::string s);
PrimitivePtr RegexPrimitive(std::string s);
// An absent time point gives the null primitive.
PrimitivePtr TimePrimitive(const timex::Time* t);
PrimitivePtr ArrayPrimitive(std::vector<PrimitivePtr> list, const Type& child);
PrimitivePtr RangePrimitive(std::string range_bytes);
PrimitivePtr FunctionPrimitive(uint64_t ref);

bool IsNil(const llx::Primitive* p);
// Estimated size in bytes.
int64_t Size(const llx::Primitive& p);

// The reference held by a ref primitive (exactly code 3) or any function code; {0, false} for
// every other primitive.
std::pair<uint64_t, bool> RefV2(const llx::Primitive& p);
std::pair<int32_t, bool> RefV1(const llx::Primitive& p);

}  // namespace kyt::types
