/*
 * Supplies the skip that boolAndOpV2 makes once a false left side has settled the answer, and null
 * tests that look at nothing but the bound value.
 */
#include "llx/wrappers.h"

#include "types/valuebytes.h"

namespace kyt::llx {

void wrap::skipRight(BlockExecutor& e, const Chunk& chunk) {
  if (!chunk.Function || chunk.Function->Args.empty() || !chunk.Function->Args[0]) return;
  const Primitive& p = *chunk.Function->Args[0];
  // Only a ref names another chunk; any other argument leaves the cache untouched.
  if (p.Type.empty() || static_cast<uint8_t>(p.Type[0]) != types::kRef) return;
  auto target = static_cast<uint64_t>(types::bytes2int(p.Value));
  e.cache().Store(target, {types::NewData(types::Type(p.Type), types::HostValue()), false});
}

Outcome bindingEqNil(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Outcome::Of(types::BoolData(bound->Value.IsNone()));
}

Outcome bindingNeqNil(BlockExecutor&, const RawDataPtr& bound, const Chunk&, uint64_t) {
  return Outcome::Of(types::BoolData(!bound->Value.IsNone()));
}

}  // namespace kyt::llx
