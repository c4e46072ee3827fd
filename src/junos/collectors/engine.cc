#include "junos/collectors/engine.h"

#include <limits>
#include <utility>

namespace kyt::junos::collectors::engine {

Result<std::string> Send(const Context& ctx, const Request& req) {
  return req.via == Request::Via::kRPC ? ctx.device.ExecRPC(req.text)
                                       : ctx.device.GetConfig(req.text);
}

xml::Options DecodeOptions() {
  xml::Options o;
  o.max_depth = kMaxDepth;
  return o;
}

Result<ResourceList> CreateAll(const Context& ctx, std::string_view resource,
                               std::vector<ArgMap> items) {
  ResourceList out;
  out.reserve(items.size());
  for (auto& args : items) {
    auto r = ctx.resources.CreateResource(resource, std::move(args));
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

std::int64_t AddClamped(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

types::RawDataPtr Str(std::string s) { return types::StringData(std::move(s)); }
types::RawDataPtr Trimmed(std::string_view s) {
  return types::StringData(std::string(TrimView(s)));
}
types::RawDataPtr Decimal(std::string_view s) { return types::IntData(atoi(s)); }
types::RawDataPtr Int(std::int64_t n) { return types::IntData(n); }
types::RawDataPtr Bool(bool b) { return types::BoolData(b); }

types::RawDataPtr StrList(const std::vector<std::string>& texts) {
  types::List list;
  list.reserve(texts.size());
  for (const auto& t : texts) list.emplace_back(t);
  return types::ArrayData(std::move(list), types::String);
}

types::RawDataPtr TrimmedList(const std::vector<std::string>& texts) {
  types::List list;
  list.reserve(texts.size());
  for (const auto& t : texts) list.emplace_back(std::string(TrimView(t)));
  return types::ArrayData(std::move(list), types::String);
}

const xml::Record<Named>& NamedRecord() {
  static const xml::Record<Named> r = [] {
    xml::Record<Named> n;
    n.Text("name", &Named::name);
    return n;
  }();
  return r;
}

std::vector<std::string> TrimmedNames(const std::vector<Named>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.emplace_back(TrimView(e.name));
  return out;
}

}  // namespace kyt::junos::collectors::engine
