/*
 * Carries out the steps between a device request and a list of resources that do not depend on the
 * reply's type. Send picks the device call and DecodeOptions the way its reply is read, after
 * which TextRefusal turns a reply that is just a refusal message into a failure. ColumnCollector
 * builds its record from its columns once; each call then fetches, turns rows into argument maps
 * and passes them to CreateAll. OnNode has to run before CreateAll, which settles ids that several
 * entries share. The remaining functions turn texts into typed values for the collectors.
 */
#include "junos/collectors/engine.h"

#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "utils/strings.h"

namespace kyt::junos::collectors::engine {

namespace {

// How a refusal in text begins ("Aborted! This command can only be used on the master routing
// engine.", "error: command is not valid on the ..."), and how much of it an error quotes.
constexpr std::string_view kRefusalStarts[] = {"Aborted!", "error:"};
constexpr std::size_t kRefusalQuote = 200;

// Equal values as collectors build them (texts, numbers, flags, lists and maps of them); other
// forms only as the very same value. Walked with a stack, not by recursion.
bool SameValue(const types::HostValue& a, const types::HostValue& b) {
  // Pairs still to compare; the pointers stay valid because neither value is changed meanwhile.
  // For [1, 2] and [1, 3] two pairs are pushed, and the last, 2 against 3, is popped first and
  // ends the walk.
  std::vector<std::pair<const types::HostValue*, const types::HostValue*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    // Has to come first: the branches below dereference y's alternative without a check, relying
    // on it being the same as x's.
    if (x->variant().index() != y->variant().index()) return false;
    if (const types::ListPtr* l = x->If<types::ListPtr>()) {
      const types::ListPtr& m = *y->If<types::ListPtr>();
      // The same list, or two null ones, needs no walk; past this line a single null means the
      // values differ.
      if (*l == m) continue;
      if (!*l || !m || (*l)->size() != m->size()) return false;
      for (std::size_t i = 0; i < m->size(); ++i) todo.emplace_back(&(**l)[i], &(*m)[i]);
    } else if (const types::StringMapPtr* p = x->If<types::StringMapPtr>()) {
      const types::StringMapPtr& q = *y->If<types::StringMapPtr>();
      if (*p == q) continue;
      if (!*p || !q || (*p)->size() != q->size()) return false;
      // Both maps are walked in step, so this relies on equal maps iterating in the same order.
      for (auto i = (*p)->begin(), j = q->begin(); i != (*p)->end(); ++i, ++j) {
        if (i->first != j->first) return false;
        todo.emplace_back(&i->second, &j->second);
      }
    } else if (x->variant() != y->variant()) {
      return false;
    }
  }
  return true;
}

bool SameArgs(const types::Args& a, const types::Args& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first) return false;
    const types::RawData* x = i->second.get();
    const types::RawData* y = j->second.get();
    // Also covers two null values, so that the next test can treat one null as a difference.
    if (x == y) continue;
    // The order matters: nulls are ruled out before any member is read, and both sides must agree
    // on having an error before the messages are compared.
    if (x == nullptr || y == nullptr || x->Type != y->Type || !SameValue(x->Value, y->Value) ||
        x->Error.has_value() != y->Error.has_value() ||
        (x->Error && x->Error->Message() != y->Error->Message())) {
      return false;
    }
  }
  return true;
}

// The ids entries get instead of their own, empty for those that keep theirs: an entry whose id
// an earlier entry took with other values takes the first of id#2, id#3, ... that is free or
// held by an entry of its values.
std::vector<std::string> Renamed(const Context& ctx, std::string_view resource,
                                 const std::vector<types::Args>& items) {
  // Say four entries share the id "a", with values X, Y, Y, Z. The first keeps "a", the second
  // gets "a#2", the third finds "a#2" held by its equal and shares it, and the fourth ends at
  // "a#3".
  std::vector<std::string> renamed(items.size());
  std::unordered_map<std::string, std::size_t> taken;  // id, the entry that holds it
  taken.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string own = ctx.resources.IdOf(resource, items[i]);
    std::string id = own;
    for (std::size_t n = 2;; ++n) {
      // Claims the id if it is free; otherwise the map is left alone and holder points at the
      // entry that came first. The index lets the values be compared without copying them.
      auto [holder, fresh] = taken.try_emplace(id, i);
      if (fresh || SameArgs(items[holder->second], items[i])) break;
      id = own + "#" + std::to_string(n);
    }
    if (id != own) renamed[i] = std::move(id);
  }
  return renamed;
}

}  // namespace

Result<std::string> Send(const Context& ctx, const Request& req) {
  return req.via == Request::Via::kRPC ? ctx.device.ExecRPC(req.text)
                                       : ctx.device.GetConfig(req.text);
}

xml::Options DecodeOptions(Request::Via via) {
  xml::Options o;
  o.max_depth = kMaxDepth;
  o.skip_inactive = via == Request::Via::kConfig;
  return o;
}

TextRefusal::TextRefusal(const xml::detail::Node& record) {
  auto answer = std::make_shared<xml::Record<TextAnswer>>();
  // Every element the record reads at its top sets the same flag, as it matters just whether one
  // of them is there. The per-node wrapper is left out because a refusal can come wrapped in it
  // too.
  for (const auto& [name, _] : record.children) {
    if (name != "output" && name != kPerNodeWrapper) answer->Flag(name, &TextAnswer::read);
  }
  answer->Texts("output", &TextAnswer::outputs).Inline(kPerNodeResults);
  // Held through a shared pointer to const, so copies of a TextRefusal use one record.
  answer_ = std::move(answer);
}

Status TextRefusal::Check(std::string_view reply, const xml::DocumentInfo& info) const {
  // A default-made object, as configuration sources have, accepts every reply.
  if (!answer_) return {};
  for (const auto& name : info.top_elements) {
    if (name != "output" && name != kPerNodeWrapper) return {};
  }
  // Nothing the record reads stood at its top; only now is the reply read for its text (inside
  // the per-node answers too), so a full answer is never read twice.
  auto answer = answer_->Decode(reply, DecodeOptions(Request::Via::kRPC));
  // Callers check after their own decoding succeeded, so a failure here is not reported as a
  // refusal. One node's real answer is enough to accept the reply, even if another node refused.
  if (!answer || answer->read) return {};
  for (const auto& output : answer->outputs) {
    std::string_view text = TrimView(output);
    for (std::string_view start : kRefusalStarts) {
      // The match is on case and on the start of the trimmed text: "error: command is not valid"
      // fails, while a message such as "OSPF instance is not running" passes as an empty answer.
      if (text.starts_with(start)) {
        return Fail("device answered with text: " + EscapeShown(text, kRefusalQuote));
      }
    }
  }
  return {};
}

void OnNode(const Context& ctx, std::string_view resource, std::string_view node,
            types::Args& args) {
  // The device's own answer has no node, and its entries keep their ids.
  if (node.empty()) return;
  std::string own = ctx.resources.IdOf(resource, args);
  std::string_view rest = own;
  // The slash is checked too, so a longer resource name that merely begins alike is not cut. For
  // "junos.alarm" on node1, "junos.alarm/x" becomes "junos.alarm/node1/x"; an id without the
  // prefix is kept whole after the node.
  if (rest.starts_with(resource) && rest.substr(resource.size()).starts_with('/')) {
    rest.remove_prefix(resource.size() + 1);
  }
  args["__id"] = Str(fmt::format("{}/{}/{}", resource, node, rest));
}

Result<ResourceList> CreateAll(const Context& ctx, std::string_view resource,
                               std::vector<types::Args> items) {
  // Must come before the loop, which moves the maps away that Renamed compares.
  std::vector<std::string> renamed = Renamed(ctx, resource, items);
  ResourceList out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The new id has to be in the map before the map is moved into CreateResource.
    if (!renamed[i].empty()) items[i]["__id"] = Str(std::move(renamed[i]));
    KYT_ASSIGN_OR_RETURN(ResourcePtr r,
                         ctx.resources.CreateResource(resource, std::move(items[i])));
    out.push_back(std::move(r));
  }
  return out;
}

std::int64_t AddClamped(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum overflows just when both numbers have the same sign, so the sign of b tells which limit
  // was passed: the maximum plus 1 stays the maximum.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// The lambda that makes source_ reads columns_, so columns_ has to stay declared before source_ in
// the class: members are initialised in declaration order.
ColumnCollector::ColumnCollector(Request request, std::string_view entries,
                                 std::string_view resource, std::vector<Column> columns)
    : resource_(resource), columns_(std::move(columns)), source_([&] {
        const std::size_t n = columns_.size();
        xml::Record<Row> row;
        for (std::size_t i = 0; i < n; ++i) {
          // Sizes both lists when the first text of a row arrives, so every column has its slot
          // whichever element comes first. The callbacks outlive this constructor, hence n and i
          // are captured by value.
          auto slot = [n](Row& r) -> Row& {
            if (r.text.empty()) {
              r.text.resize(n);
              r.texts.resize(n);
            }
            return r;
          };
          // A kTexts column collects each occurrence; for the others a later occurrence overwrites
          // the earlier one.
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
  // Static so that the references below can bind to them without a copy for each row.
  static const std::string kEmpty;
  static const std::vector<std::string> kNone;
  types::Args out;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // A row whose elements were all missing has no slots yet.
    const std::string& text = row.text.empty() ? kEmpty : row.text[i];
    const std::vector<std::string>& texts = row.texts.empty() ? kNone : row.texts[i];
    std::string name(columns_[i].field);
    // Each column gives an argument even when its element was missing, so a resource has the same
    // fields for every row.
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
  KYT_ASSIGN_OR_RETURN(auto answers, FetchEach(ctx, source_));
  // The lambda holds this, which is fine because BuildEach has finished with it before the call
  // returns.
  return CreateAll(ctx, resource_, BuildEach(ctx, resource_, answers, [this](const Rows& reply) {
                     std::vector<types::Args> items;
                     items.reserve(reply.rows.size());
                     for (const Row& row : reply.rows) items.push_back(args(row));
                     return items;
                   }));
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
  // The element type is stated, so an empty list is still a list of strings.
  return types::ArrayData(std::move(list), types::String);
}

types::RawDataPtr TrimmedList(const std::vector<std::string>& texts) {
  types::List list;
  list.reserve(texts.size());
  // A text of blanks becomes an empty entry and is not dropped.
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

namespace {

// An entry keeps just whether the qualifier was there, not which one it was; callers of
// QualifiedNames must pass the word that fits the record they used.
xml::Record<Qualified> QualifiedRecord(std::string_view qualifier) {
  xml::Record<Qualified> q;
  q.Text("name", &Qualified::name).Flag(qualifier, &Qualified::qualified);
  return q;
}

}  // namespace

const xml::Record<Qualified>& ExceptedRecord() {
  static const xml::Record<Qualified> r = QualifiedRecord("except");
  return r;
}

const xml::Record<Qualified>& RestrictedRecord() {
  static const xml::Record<Qualified> r = QualifiedRecord("restrict");
  return r;
}

std::vector<std::string> QualifiedNames(const std::vector<Qualified>& entries,
                                        std::string_view word) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    std::string name(TrimView(e.name));
    // Appends the blank, then the word: "dhcp" with "except" gives "dhcp except".
    if (e.qualified) (name += ' ') += word;
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> TrimmedNames(const std::vector<Named>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.emplace_back(TrimView(e.name));
  return out;
}

}  // namespace kyt::junos::collectors::engine
