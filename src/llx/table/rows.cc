#include "llx/table/rows.h"

namespace kyt::llx {

std::string OpKey(std::string_view op, const types::Type& arg) {
  return std::string(op) + arg.Code();
}

// Appended, not joined with +: GCC 12 at -O3 takes the inlined insert of a joined temporary for
// an overlapping copy (-Werror=restrict).
std::string ElementOpKey(uint8_t element, std::string_view op, const types::Type& arg) {
  std::string key(1, static_cast<char>(element));
  key += op;
  key += arg.Code();
  return key;
}

std::string ListLogicalKey(std::string_view op, uint8_t kind) {
  std::string key(1, static_cast<char>(types::kAny));
  key += op;
  key += static_cast<char>(kind);
  return key;
}

std::string ParseKey(std::string_view method) {
  return types::Resource("parse").Code() + std::string(method);
}

Row Keyed(std::string key, ChunkHandlerFuncV2 f, std::string label) {
  Row r;
  r.key = std::move(key);
  r.entry.f = f;
  r.entry.Label = std::move(label);
  return r;
}

Rows Join(std::initializer_list<Rows> parts) {
  Rows out;
  for (const Rows& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace kyt::llx
