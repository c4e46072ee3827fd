// The one shape every collector follows: send the request, decode the reply into its record,
// map each entry to an argument map, create the sub-resources. Collectors only describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "junos/collectors/collectors.h"
#include "types/value.h"
#include "xml/decoder.h"

namespace kyt::junos::collectors::engine {

// Real replies nest a few dozen levels at most; deeper ones are refused before anything is built,
// so no decoded tree (and no walk or destruction of it) can exhaust the stack.
inline constexpr std::size_t kMaxDepth = 256;

// One request to the device and the contexts of its two failures.
struct Request {
  enum class Via { kRPC, kConfig };
  Via via;
  std::string_view text;      // RPC element or configuration subtree filter
  std::string_view failed;    // e.g. "get-interface-information failed"
  std::string_view unparsed;  // e.g. "could not parse interface information"
};

// What an operational reply holds beside the elements a collector reads: the device's text.
struct TextAnswer {
  std::vector<std::string> outputs;
  bool read = false;  // an element the collector reads is there
};

// A device that will not run an operational command (a backup routing engine asked for the
// inventory) answers with its message in <output> and nothing else. Such a reply is a failure,
// not an empty answer; any other text (a protocol that is not running) is an answer.
class TextRefusal {
 public:
  TextRefusal() = default;  // configuration replies: never refused in text
  // For a record with this description.
  explicit TextRefusal(const xml::detail::Node& record);

  // Fails with "device answered with text: " and the refusal's text when the reply holds none
  // of the record's elements and its text starts as a refusal does.
  Status Check(std::string_view reply, const xml::DocumentInfo& info) const;

 private:
  std::shared_ptr<const xml::Record<TextAnswer>> answer_;
};

// A chassis cluster, a virtual chassis or a routing matrix answers an operational request once
// per node, member or chassis, each answer inside an item named by its re-name. One answer: the
// device's own (no node) or a node's, with the node's trimmed name.
template <class Reply>
struct NodeAnswer {
  std::string node;
  Reply reply;
};
template <class Reply>
using Answers = std::vector<NodeAnswer<Reply>>;

// A reply as its record reads it, and apart from it each node's answer.
template <class Reply>
struct PerNodeReply {
  Reply own;
  std::vector<NodeAnswer<Reply>> nodes;
};

// A request and the record its reply decodes into: all in one (`record`), or per node.
template <class Reply>
struct Source {
  Request request;
  xml::Record<Reply> record;
  xml::Record<PerNodeReply<Reply>> per_node;
  TextRefusal refusal;
};

// The element that holds the per-node answers.
inline constexpr std::string_view kPerNodeWrapper =
    kPerNodeResults.substr(0, kPerNodeResults.find('/'));

// An operational reply is read per node too; its one record also reads the nodes' answers as
// the device's own, in document order (the last node's text wins). Configuration replies are
// never wrapped per node.
template <class Reply>
Source<Reply> MakeSource(Request request, xml::Record<Reply> record) {
  xml::Record<PerNodeReply<Reply>> per_node;
  per_node.Embed(&PerNodeReply<Reply>::own, record);
  if (request.via != Request::Via::kRPC) {
    return {request, std::move(record), std::move(per_node), TextRefusal()};
  }
  xml::Record<NodeAnswer<Reply>> node;
  node.Text("re-name", &NodeAnswer<Reply>::node).Embed(&NodeAnswer<Reply>::reply, record);
  per_node.Many(kPerNodeResults, &PerNodeReply<Reply>::nodes, node);
  record.Inline(kPerNodeResults);
  TextRefusal refusal(record.Root());
  return {request, std::move(record), std::move(per_node), std::move(refusal)};
}

template <class Reply>
Source<Reply> RPC(std::string_view text, std::string_view failed, std::string_view unparsed,
                  xml::Record<Reply> record) {
  return MakeSource({Request::Via::kRPC, text, failed, unparsed}, std::move(record));
}
template <class Reply>
Source<Reply> Config(std::string_view text, std::string_view failed, std::string_view unparsed,
                     xml::Record<Reply> record) {
  return MakeSource({Request::Via::kConfig, text, failed, unparsed}, std::move(record));
}

Result<std::string> Send(const Context& ctx, const Request& req);
// A configuration is read for what is in effect: deactivated statements are not there.
xml::Options DecodeOptions(Request::Via via);

// Sends and decodes; errors come back as they are (init steps pass them on unchanged).
template <class Reply>
Result<Reply> FetchRaw(const Context& ctx, const Source<Reply>& src) {
  KYT_ASSIGN_OR_RETURN(std::string text, Send(ctx, src.request));
  xml::DocumentInfo info;
  KYT_ASSIGN_OR_RETURN(Reply reply, src.record.Decode(text, DecodeOptions(src.request.via), &info));
  KYT_RETURN_IF_ERROR(src.refusal.Check(text, info));
  return reply;
}

// Decodes a reply that came with the source's record `R` (its one record or the per-node one); a
// failure gets the request's context (a refusal in text that of a failed request).
template <class Reply, class R>
Result<R> DecodeWith(const Source<Reply>& src, const xml::Record<R>& record,
                     std::string_view text) {
  xml::DocumentInfo info;
  auto reply = record.Decode(text, DecodeOptions(src.request.via), &info);
  if (!reply) return Fail(Error::Wrap(reply.error(), std::string(src.request.unparsed)));
  if (Status answered = src.refusal.Check(text, info); !answered) {
    return Fail(Error::Wrap(answered.error(), std::string(src.request.failed)));
  }
  return reply;
}

// The reply in one.
template <class Reply>
Result<Reply> Decode(const Source<Reply>& src, std::string_view text) {
  return DecodeWith(src, src.record, text);
}

// The device's own answer (node empty), then each node's, in document order.
template <class Reply>
Result<Answers<Reply>> DecodeEach(const Source<Reply>& src, std::string_view text) {
  KYT_ASSIGN_OR_RETURN(PerNodeReply<Reply> reply, DecodeWith(src, src.per_node, text));
  Answers<Reply> out;
  out.reserve(reply.nodes.size() + 1);
  out.push_back({std::string(), std::move(reply.own)});
  for (auto& n : reply.nodes) out.push_back({StripUnicodeWhitespace(n.node), std::move(n.reply)});
  return out;
}

// Sends and decodes; errors get the request's contexts.
template <class Reply>
Result<Reply> Fetch(const Context& ctx, const Source<Reply>& src) {
  auto text = Send(ctx, src.request);
  if (!text) return Fail(Error::Wrap(text.error(), std::string(src.request.failed)));
  return Decode(src, *text);
}
template <class Reply>
Result<Answers<Reply>> FetchEach(const Context& ctx, const Source<Reply>& src) {
  auto text = Send(ctx, src.request);
  if (!text) return Fail(Error::Wrap(text.error(), std::string(src.request.failed)));
  return DecodeEach(src, *text);
}

// Nodes name their entries alike (the same power supply in node0 and in node1), so an entry of
// a node's answer is known by the node first: "junos.alarm/node1/..." for "junos.alarm/...".
void OnNode(const Context& ctx, std::string_view resource, std::string_view node,
            types::Args& args);

// The argument maps `build` makes of every answer, in order, each known by its node.
template <class Reply, class Build>
std::vector<types::Args> BuildEach(const Context& ctx, std::string_view resource,
                                   const Answers<Reply>& answers, const Build& build) {
  std::vector<types::Args> out;
  for (const auto& answer : answers) {
    for (types::Args& args : build(answer.reply)) {
      OnNode(ctx, resource, answer.node, args);
      out.push_back(std::move(args));
    }
  }
  return out;
}

// Creates one instance per map, in order. An entry whose id an earlier entry of the list has
// taken with other values gets that id and "#2" ("#3", ... in order); entries of equal values
// stay one instance. The first creation error is returned unchanged and the list is dropped
// (instances created before it stay cached by the binding layer).
Result<ResourceList> CreateAll(const Context& ctx, std::string_view resource,
                               std::vector<types::Args> items);

// The whole shape for list collectors: `build` turns each answer into argument maps (called
// once per answer, in order).
template <class Reply>
Result<ResourceList> Collect(const Context& ctx, const Source<Reply>& src,
                             std::string_view resource,
                             const std::function<std::vector<types::Args>(const Reply&)>& build) {
  KYT_ASSIGN_OR_RETURN(Answers<Reply> answers, FetchEach(ctx, src));
  return CreateAll(ctx, resource, BuildEach(ctx, resource, answers, build));
}

// --- Collectors driven by one column per field --------------------------------------------------

// How a column's value is read from its element.
enum class Reading {
  kTrimmed,  // the text, trimmed
  kDecimal,  // the decimal reading of the text
  kTexts,    // the text of every occurrence, as received, in document order
};

// One field of a resource and the element below an entry that gives it.
struct Column {
  std::string_view field;
  Reading reading;
  std::string_view element;
};

// The texts of one entry, by column.
struct Row {
  std::vector<std::string> text;                // last occurrence
  std::vector<std::vector<std::string>> texts;  // every occurrence
};
struct Rows {
  std::vector<Row> rows;
};

// A list collector whose fields each come from one element of the entry: every element at
// `entries` below the reply root gives one resource, its fields read by the columns.
class ColumnCollector {
 public:
  ColumnCollector(Request request, std::string_view entries, std::string_view resource,
                  std::vector<Column> columns);

  Result<ResourceList> operator()(const Context& ctx) const;

 private:
  types::Args args(const Row& row) const;

  std::string_view resource_;
  std::vector<Column> columns_;
  Source<Rows> source_;
};

// --- Texts and values ---------------------------------------------------------------------------

std::string_view TrimView(std::string_view s);
// The first of the texts that is not empty once trimmed, trimmed; empty when none is. Readings
// that take a newer element where an older one is missing use it.
std::string_view FirstOf(std::initializer_list<std::string_view> texts);
// The number at the start of a trimmed text ("16359 MB" reads 16359); 0 when there is none.
std::int64_t LeadingNumber(std::string_view text);

// The first run of ASCII digits anywhere in the text, read in decimal ("Expires in 3538
// seconds" reads 3538), the largest 64-bit integer when it is longer; 0 when there is none.
std::int64_t FirstDigits(std::string_view text);

// Saturating sum of device numbers.
std::int64_t AddClamped(std::int64_t a, std::int64_t b);

types::RawDataPtr Str(std::string s);
types::RawDataPtr Trimmed(std::string_view s);
types::RawDataPtr Decimal(std::string_view s);
types::RawDataPtr Int(std::int64_t n);
types::RawDataPtr Bool(bool b);
// A list of texts as received, and one of trimmed texts.
types::RawDataPtr StrList(const std::vector<std::string>& texts);
types::RawDataPtr TrimmedList(const std::vector<std::string>& texts);

// An element of which only its "name" child is read.
struct Named {
  std::string name;
};
const xml::Record<Named>& NamedRecord();
// Trimmed names, one per element (an element without a name gives the empty text).
std::vector<std::string> TrimmedNames(const std::vector<Named>& entries);

// A list entry that an empty element beside its name qualifies: "dhcp except" allows all but
// DHCP, "10.0.0.0/8 except" matches all but that prefix, an SNMP client "0.0.0.0/0 restrict" is
// refused. Its name, and whether it holds the qualifier.
struct Qualified {
  std::string name;
  bool qualified = false;
};
// Entries qualified by <except/>, and by <restrict/>.
const xml::Record<Qualified>& ExceptedRecord();
const xml::Record<Qualified>& RestrictedRecord();
// Trimmed names, a qualified one's followed by a blank and `word` ("except", "restrict"), so it
// never reads as what it excepts or refuses.
std::vector<std::string> QualifiedNames(const std::vector<Qualified>& entries,
                                        std::string_view word);

// --- Field mappings of the hand-written collectors
// -------------------------------------------------

// One argument of a resource: its field name and how an entry gives its value.
template <class E>
struct Field {
  std::string_view name;
  std::function<types::RawDataPtr(const E&)> value;
};

template <class E>
types::Args Build(const std::vector<Field<E>>& fields, const E& entry) {
  types::Args args;
  for (const auto& f : fields) args.emplace(std::string(f.name), f.value(entry));
  return args;
}

template <class E>
std::vector<types::Args> BuildAll(const std::vector<Field<E>>& fields,
                                  const std::vector<E>& entries) {
  std::vector<types::Args> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(Build(fields, e));
  return out;
}

// The common mappings of one text member.
template <class E>
Field<E> TrimmedField(std::string_view name, std::string E::*m) {
  return {name, [m](const E& e) { return Trimmed(e.*m); }};
}
template <class E>
Field<E> DecimalField(std::string_view name, std::string E::*m) {
  return {name, [m](const E& e) { return Decimal(e.*m); }};
}
template <class E>
Field<E> NamesField(std::string_view name, std::vector<Named> E::*m) {
  return {name, [m](const E& e) { return StrList(TrimmedNames(e.*m)); }};
}

}  // namespace kyt::junos::collectors::engine
