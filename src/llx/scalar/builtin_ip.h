// IP address values: the methods of the ip kind, == and != between addresses, and the global
// ip(). The address record and its parts are types::RawIP's.
#pragma once

#include <optional>

#include "llx/handler.h"
#include "types/ip.h"

namespace kyt::llx {

// An int (its low 32 bits), an address record or a text; nothing for any other host value.
std::optional<types::RawIP> any2ip(const types::HostValue& v);

Outcome ipVersion(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipSubnet(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipPrefix(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipPrefixLength(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipSuffix(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipUnspecified(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipIsPublic(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipAddress(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
Outcome ipCIDR(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);
// One argument: the same network; two: between them in byte order, both ends included.
Outcome ipInRange(BlockExecutor& e, const RawDataPtr& bound, const Chunk& chunk, uint64_t ref);

// == (Equal) and != of two addresses, under nonNilDataOpT<types::RawIP, types::kIP, ...>.
template <bool Equal>
types::RawDataPtr ipsEqual(const types::RawIP& l, const types::RawIP& r);

Outcome ipCall(BlockExecutor& e, const Function& f, uint64_t ref);

}  // namespace kyt::llx
