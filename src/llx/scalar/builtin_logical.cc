/*
 * Decides which values of each scalar, list and map kind count as true for && and ||, and supplies
 * the handler for pairs of kinds whose answer is fixed.
 */
#include "llx/scalar/builtin_logical.h"

namespace kyt::llx {

bool truthyBool(bool b) { return b; }
bool truthyInt(int64_t n) { return n != 0; }
bool truthyFloat(double f) { return f != 0; }
bool truthyString(const std::string& s) { return !s.empty(); }
bool truthyArray(const types::HostValue&) { return true; }
bool truthyList(const types::ListPtr& l) { return l && !l->empty(); }
bool truthyMap(const types::StringMapPtr& m) { return m && !m->empty(); }
bool truthyTime(const types::HostValue&) { return true; }

Outcome fixedTrue(BlockExecutor&, const RawDataPtr&, const Chunk&, uint64_t) {
  return Outcome::Of(types::SharedTrue());
}

}  // namespace kyt::llx
