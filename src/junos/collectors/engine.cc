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
                               std::vector<types::Args> items) {
  ResourceList out;
  out.reserve(items.size());
  for (auto& args : items) {
    KYT_ASSIGN_OR_RETURN(ResourcePtr r, ctx.resources.CreateResource(resource, std::move(args)));
    out.push_back(std::move(r));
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

ColumnCollector::ColumnCollector(Request request, std::string_view entries,
                                 std::string_view resource, std::vector<Column> columns)
    : resource_(resource), columns_(std::move(columns)), source_([&] {
        const std::size_t n = columns_.size();
        xml::Record<Row> row;
        for (std::size_t i = 0; i < n; ++i) {
          auto slot = [n](Row& r) -> Row& {
            if (r.text.empty()) {
              r.text.resize(n);
              r.texts.resize(n);
            }
            return r;
          };
          if (columns_[i].reading == Reading::kTexts) {
            row.OnText(columns_[i].element, [i, slot](Row& r, std::string&& t) {
              slot(r).texts[i].push_back(std::move(t));
            });
          } else {
            row.OnText(columns_[i].element,
                       [i, slot](Row& r, std::string&& t) { slot(r).text[i] = std::move(t); });
          }
        }
        xml::Record<Rows> root;
        root.Many(entries, &Rows::rows, row);
        return MakeSource(request, std::move(root));
      }()) {}

types::Args ColumnCollector::args(const Row& row) const {
  static const std::string kEmpty;
  static const std::vector<std::string> kNone;
  types::Args out;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // A row whose elements were all missing has no slots yet.
    const std::string& text = row.text.empty() ? kEmpty : row.text[i];
    const std::vector<std::string>& texts = row.texts.empty() ? kNone : row.texts[i];
    std::string name(columns_[i].field);
    switch (columns_[i].reading) {
      case Reading::kTrimmed:
        out.emplace(std::move(name), Trimmed(text));
        break;
      case Reading::kDecimal:
        out.emplace(std::move(name), Decimal(text));
        break;
      case Reading::kTexts:
        out.emplace(std::move(name), StrList(texts));
        break;
    }
  }
  return out;
}

Result<ResourceList> ColumnCollector::operator()(const Context& ctx) const {
  KYT_ASSIGN_OR_RETURN(auto reply, Fetch(ctx, source_));
  std::vector<types::Args> items;
  items.reserve(reply.rows.size());
  for (const Row& row : reply.rows) items.push_back(args(row));
  return CreateAll(ctx, resource_, std::move(items));
}

types::RawDataPtr Str(std::string s) { return types::StringData(std::move(s)); }
types::RawDataPtr Trimmed(std::string_view s) {
  return types::StringData(std::string(TrimView(s)));
}
types::RawDataPtr Decimal(std::string_view s) { return types::IntData(ReadDecimal(s)); }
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
