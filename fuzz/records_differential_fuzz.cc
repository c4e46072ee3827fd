// Our generated records against libprotobuf's dynamic messages, both built from the schemas in
// proto/: the same bytes must be accepted or refused alike, and what both accept must read into
// equal values (ours written back and read by libprotobuf equals libprotobuf's own reading).
//
// Differences that are intended and not reported. Where the two runtimes of the host's language
// differ, ours follow the host's generated readers, not its general runtime.
// - Text fields: our readers take them without a UTF-8 check (so do the readers of the host's own
//   generated records), libprotobuf refuses invalid UTF-8 under proto3. Input that only our
//   reader accepts is checked again against the same schemas with every text field (map keys
//   too, the map entries then read as plain records) turned into bytes: that reading must
//   accept it. Values are compared only where both read the real schemas.
// - A declared field on the wire with another wire type than its own: ours refuse it with
//   "proto: wrong wireType = N for field X", as the host's generated readers do; libprotobuf
//   keeps it as an unknown field.
// - A tag with bits set past the 32nd: ours take the field number from the whole varint, as the
//   host's generated readers do, and refuse it with "illegal tag" when that number is not
//   positive (inside an unknown group, always); libprotobuf drops those bits of a five-byte tag.
//   Input that ours keep such a field of is left out.
// - Tags and lengths written in more than five bytes: ours read any varint of up to ten bytes,
//   as both of the host's runtimes do; libprotobuf refuses them.
// - Map entries: ours tell the entry's fields by number alone and read key and value in their
//   declared form whatever wire type their tags show, drop any other field of the entry (also
//   one numbered 0 or below, whose tag libprotobuf refuses), and keep the last value of an
//   entry that holds its record value twice, as the host's generated readers do (its general
//   runtime takes another wire type as an unknown field and merges a second record value);
//   libprotobuf keeps other fields in the entry and merges record values.
// - Repeated map keys: both keep the last entry, but libprotobuf's reflection lists every one.
// The input is rewritten under those rules (Canonical below: shortest tags and lengths, each map
// entry as its last key and last value in their declared wire types) and libprotobuf must read
// the rewrite as ours read the input; repeated keys are dropped from libprotobuf's reading but
// the last.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include "inventory/inventory.kyt.h"
#include "llx/llx.kyt.h"
#include "plugin/plugin.kyt.h"
#include "upstream/upstream.kyt.h"
#include "vault/vault.kyt.h"

namespace {

namespace gp = google::protobuf;

class QuietErrors final : public gp::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    std::fprintf(stderr, "%s:%d:%d: %s\n", file.c_str(), line, column, message.c_str());
  }
};

// The schemas as libprotobuf reads them from the source tree, with no help from our generator.
class Reference {
 public:
  Reference() {
    tree_.MapPath("", KYT_PROTO_DIR);
    // Dependencies first, so the relaxed copies can be built in this order.
    for (const char* file : {"llx/llx.proto", "upstream/upstream.proto", "vault/vault.proto",
                             "inventory/inventory.proto", "plugin/plugin.proto"}) {
      const gp::FileDescriptor* f = importer_.Import(file);
      if (f == nullptr) std::abort();
      gp::FileDescriptorProto relaxed;
      f->CopyTo(&relaxed);
      for (auto& m : *relaxed.mutable_message_type()) TextAsBytes(m);
      if (relaxed_pool_.BuildFile(relaxed) == nullptr) std::abort();
    }
  }

  std::unique_ptr<gp::Message> New(std::string_view full_name) {
    return NewIn(*importer_.pool(), full_name);
  }
  const gp::Descriptor* Find(std::string_view full_name) {
    const gp::Descriptor* d = importer_.pool()->FindMessageTypeByName(std::string(full_name));
    if (d == nullptr) std::abort();
    return d;
  }
  // The same record with its text fields read as bytes.
  std::unique_ptr<gp::Message> NewRelaxed(std::string_view full_name) {
    return NewIn(relaxed_pool_, full_name);
  }

 private:
  gp::compiler::DiskSourceTree tree_;
  QuietErrors errors_;
  gp::compiler::Importer importer_{&tree_, &errors_};
  gp::DescriptorPool relaxed_pool_;
  gp::DynamicMessageFactory factory_;

  static void TextAsBytes(gp::DescriptorProto& m) {
    m.mutable_options()->clear_map_entry();  // a map key cannot be bytes; a list of entries can
    for (auto& f : *m.mutable_field()) {
      if (f.type() == gp::FieldDescriptorProto::TYPE_STRING) {
        f.set_type(gp::FieldDescriptorProto::TYPE_BYTES);
      }
    }
    for (auto& nested : *m.mutable_nested_type()) TextAsBytes(nested);
  }

  std::unique_ptr<gp::Message> NewIn(const gp::DescriptorPool& pool, std::string_view name) {
    const gp::Descriptor* d = pool.FindMessageTypeByName(std::string(name));
    if (d == nullptr) std::abort();
    return std::unique_ptr<gp::Message>(factory_.GetPrototype(d)->New());
  }
};

Reference& Ref() {
  static Reference ref;
  return ref;
}

[[noreturn]] void Disagree(std::string_view name, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%.*s: %s\n%.*s\n", int(name.size()), name.data(), what, int(detail.size()),
               detail.data());
  std::abort();
}

// ---- the input rewritten under the listed differences -------------------------------------------

// Why the rewrite stopped. It reads as our readers do, so it accepts what they accept and refuses
// where they refuse; the reasons tell the listed refusals from the others.
enum class Verdict {
  kDone,
  kWrongWireType,
  kIllegalTagPast32Bits,
  kEntryFieldAsDeclared,
  kRefused
};

class Canonical {
 public:
  // Rewrites `in`, an encoding of `d`. `outside` is set when a kept field has a tag with bits past
  // the 32nd, which libprotobuf reads as another field number.
  static Verdict Rewrite(const gp::Descriptor* d, std::string_view in, std::string& out,
                         bool& outside) {
    Canonical c(in, outside);
    return c.Message(d, 0, in.size(), out, 0);
  }

 private:
  Canonical(std::string_view in, bool& outside) : in_(in), outside_(outside) {}

  static constexpr int kMaxNesting = 400;  // far past our readers' bound; keeps the stack small

  std::string_view in_;
  bool& outside_;

  bool Varint(size_t& i, size_t end, uint64_t& v) const {
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {  // ten bytes at most
      if (i >= end) return false;
      const uint8_t c = static_cast<uint8_t>(in_[i++]);
      v |= static_cast<uint64_t>(c & 0x7F) << shift;
      if (c < 0x80) return true;
    }
    return false;
  }
  static void Put(std::string& out, uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  static void PutTag(std::string& out, int32_t number, int wire) {
    Put(out, (static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(wire));
  }
  // A length and its payload [i, post) ending within `end`.
  bool Length(size_t& i, size_t end, size_t& post) const {
    uint64_t n;
    if (!Varint(i, in_.size(), n) || n >= (uint64_t{1} << 31) || i > end || n > end - i)
      return false;
    post = i + n;
    return true;
  }
  // A tag as our readers take it: the number from the whole varint, cut to 32 bits.
  bool Tag(size_t& i, size_t end, uint64_t& tag, int32_t& number, int& wire) const {
    if (!Varint(i, end, tag)) return false;
    number = static_cast<int32_t>(static_cast<uint32_t>(tag >> 3));
    wire = static_cast<int>(tag & 7);
    return true;
  }
  static bool IsVarintKind(const gp::FieldDescriptor* f) {
    switch (f->type()) {
      case gp::FieldDescriptor::TYPE_BOOL:
      case gp::FieldDescriptor::TYPE_INT32:
      case gp::FieldDescriptor::TYPE_INT64:
      case gp::FieldDescriptor::TYPE_UINT32:
      case gp::FieldDescriptor::TYPE_UINT64:
      case gp::FieldDescriptor::TYPE_ENUM:
        return true;
      default:
        return false;
    }
  }

  // One value of f's kind at i, whatever wire type its tag showed (map entries), rewritten.
  Verdict Value(const gp::FieldDescriptor* f, size_t& i, size_t end, std::string& out, int depth) {
    if (IsVarintKind(f)) {
      const size_t from = i;
      uint64_t v;
      if (!Varint(i, end, v)) return Verdict::kRefused;
      PutTag(out, f->number(), 0);
      out.append(in_.substr(from, i - from));
      return Verdict::kDone;
    }
    size_t post;
    if (!Length(i, end, post)) return Verdict::kRefused;
    std::string payload;
    if (f->type() == gp::FieldDescriptor::TYPE_MESSAGE) {
      if (Verdict v = Message(f->message_type(), i, post, payload, depth + 1); v != Verdict::kDone)
        return v;
    } else {
      payload.assign(in_.substr(i, post - i));
    }
    i = post;
    PutTag(out, f->number(), 2);
    Put(out, payload.size());
    out += payload;
    return Verdict::kDone;
  }

  Verdict Message(const gp::Descriptor* d, size_t i, size_t end, std::string& out, int depth) {
    if (depth > kMaxNesting) return Verdict::kRefused;
    while (i < end) {
      uint64_t tag;
      int32_t number;
      int wire;
      if (!Tag(i, end, tag, number, wire)) return Verdict::kRefused;
      if (wire == 4) return Verdict::kRefused;
      if (number <= 0) return tag > UINT32_MAX ? Verdict::kIllegalTagPast32Bits : Verdict::kRefused;
      const gp::FieldDescriptor* f = d->FindFieldByNumber(number);
      if (f == nullptr) {
        if (number >= (1 << 29)) outside_ = true;  // kept, but no 32-bit tag can name it
        if (Verdict v = Unknown(number, wire, i, end, out, depth); v != Verdict::kDone) return v;
        continue;
      }
      if (f->is_map()) {
        if (wire != 2) return Verdict::kWrongWireType;
        size_t post;
        if (!Length(i, end, post)) return Verdict::kRefused;
        std::string entry;
        if (Verdict v = Entry(f->message_type(), i, post, entry, depth + 1); v != Verdict::kDone)
          return v;
        i = post;
        PutTag(out, number, 2);
        Put(out, entry.size());
        out += entry;
      } else if (f->is_repeated() && IsVarintKind(f)) {
        if (wire == 0) {
          if (Verdict v = Value(f, i, end, out, depth); v != Verdict::kDone) return v;
        } else if (wire == 2) {
          size_t post;
          if (!Length(i, end, post)) return Verdict::kRefused;
          const size_t from = i;
          for (uint64_t x; i < post;)
            if (!Varint(i, post, x)) return Verdict::kRefused;
          PutTag(out, number, 2);
          Put(out, post - from);
          out.append(in_.substr(from, post - from));
        } else {
          return Verdict::kWrongWireType;
        }
      } else {
        if (wire != (IsVarintKind(f) ? 0 : 2)) return Verdict::kWrongWireType;
        if (Verdict v = Value(f, i, end, out, depth); v != Verdict::kDone) return v;
      }
    }
    return Verdict::kDone;
  }

  // A map entry: its last key and last value, each in its declared wire type; other fields go.
  Verdict Entry(const gp::Descriptor* e, size_t i, size_t end, std::string& out, int depth) {
    std::string key, value;
    // Once a key or value of another wire type is read in its declared form, libprotobuf reads
    // the rest of the entry from other places; a refusal from there on is that difference.
    bool asDeclared = false;
    const auto stop = [&](Verdict v) { return asDeclared ? Verdict::kEntryFieldAsDeclared : v; };
    while (i < end) {
      uint64_t tag;
      int32_t number;
      int wire;
      if (!Tag(i, end, tag, number, wire)) return stop(Verdict::kRefused);
      if (number == 1 || number == 2) {
        const gp::FieldDescriptor* f = e->FindFieldByNumber(number);
        asDeclared |= wire != (IsVarintKind(f) ? 0 : 2);
        std::string& slot = number == 1 ? key : value;
        slot.clear();
        if (Verdict v = Value(f, i, end, slot, depth); v != Verdict::kDone) return stop(v);
      } else {
        std::string dropped;
        if (Verdict v = Unknown(number, wire, i, end, dropped, depth); v != Verdict::kDone)
          return stop(v);
      }
    }
    out = key + value;
    return Verdict::kDone;
  }

  // A field the record does not declare, after its tag; groups nest, each closed by its number.
  Verdict Unknown(int32_t number, int wire, size_t& i, size_t end, std::string& out, int depth) {
    PutTag(out, number, wire);
    const size_t from = i;
    switch (wire) {
      case 0: {
        uint64_t v;
        if (!Varint(i, end, v)) return Verdict::kRefused;
        out.append(in_.substr(from, i - from));
        return Verdict::kDone;
      }
      case 1:
      case 5: {
        const size_t n = wire == 1 ? 8 : 4;
        if (end - i < n) return Verdict::kRefused;
        i += n;
        out.append(in_.substr(from, n));
        return Verdict::kDone;
      }
      case 2: {
        size_t post;
        if (!Length(i, end, post)) return Verdict::kRefused;
        Put(out, post - i);
        out.append(in_.substr(i, post - i));
        i = post;
        return Verdict::kDone;
      }
      case 3:
        if (depth + 1 > kMaxNesting) return Verdict::kRefused;
        while (i < end) {
          uint64_t tag;
          int32_t inner;
          int innerWire;
          if (!Tag(i, end, tag, inner, innerWire)) return Verdict::kRefused;
          if (tag > UINT32_MAX) return Verdict::kIllegalTagPast32Bits;
          if (inner == 0) return Verdict::kRefused;
          if (innerWire == 4) {
            if (inner != number) return Verdict::kRefused;
            PutTag(out, inner, 4);
            return Verdict::kDone;
          }
          if (Verdict v = Unknown(inner, innerWire, i, end, out, depth + 1); v != Verdict::kDone)
            return v;
        }
        return Verdict::kRefused;
      default:
        return Verdict::kRefused;
    }
  }
};

std::string KeyText(const gp::Message& entry) {
  const gp::Reflection* r = entry.GetReflection();
  const gp::FieldDescriptor* k = entry.GetDescriptor()->map_key();
  switch (k->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_STRING:
      return r->GetString(entry, k);
    case gp::FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(r->GetInt32(entry, k));
    case gp::FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(r->GetInt64(entry, k));
    case gp::FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(r->GetUInt32(entry, k));
    case gp::FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(r->GetUInt64(entry, k));
    case gp::FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(entry, k) ? "true" : "false";
    default:
      std::abort();  // no other key kind in the schemas
  }
}

// Repeated keys of every map, here and below, down to the last entry of each.
void KeepLastEntries(gp::Message& m) {
  const gp::Reflection* r = m.GetReflection();
  std::vector<const gp::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const gp::FieldDescriptor* f : fields) {
    if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!f->is_repeated()) {
      KeepLastEntries(*r->MutableMessage(&m, f));
      continue;
    }
    if (f->is_map()) {
      const int n = r->FieldSize(m, f);
      std::map<std::string, int> last;
      for (int k = 0; k < n; ++k) last[KeyText(r->GetRepeatedMessage(m, f, k))] = k;
      if (static_cast<int>(last.size()) != n) {
        std::vector<std::unique_ptr<gp::Message>> kept;
        std::vector<int> order;
        for (const auto& [key, k] : last) order.push_back(k);
        std::sort(order.begin(), order.end());
        for (int k : order) {
          kept.emplace_back(r->GetRepeatedMessage(m, f, k).New());
          kept.back()->CopyFrom(r->GetRepeatedMessage(m, f, k));
        }
        r->ClearField(&m, f);
        for (const auto& e : kept) r->AddMessage(&m, f)->CopyFrom(*e);
      }
    }
    for (int k = 0; k < r->FieldSize(m, f); ++k)
      KeepLastEntries(*r->MutableRepeatedMessage(&m, f, k));
  }
}

template <class T>
void Compare(std::string_view data) {
  constexpr std::string_view name = T::kFullName;
  gp::LogSilencer quiet;  // libprotobuf logs each refused text that is not UTF-8
  const gp::Descriptor* d = Ref().Find(name);
  T ours;
  const kyt::Status ours_status = ours.UnmarshalVT(data);
  std::string canonical;
  bool outside = false;
  const Verdict verdict = Canonical::Rewrite(d, data, canonical, outside);
  if (!ours_status) {
    std::unique_ptr<gp::Message> theirs = Ref().New(name);
    if (!theirs->ParseFromArray(data.data(), static_cast<int>(data.size()))) return;
    const std::string why = ours_status.error().Message();
    // Three of the listed differences, where the rewrite stops for the same reason.
    if (verdict == Verdict::kWrongWireType && why.find("wrong wireType") != std::string::npos)
      return;
    if (verdict == Verdict::kIllegalTagPast32Bits && why.find("illegal tag") != std::string::npos)
      return;
    if (verdict == Verdict::kEntryFieldAsDeclared) return;  // a map entry's key or value
    Disagree(name, "we refuse what libprotobuf accepts", why);
  }
  if (verdict != Verdict::kDone) Disagree(name, "we read what the rewrite refuses");
  if (outside) return;

  std::unique_ptr<gp::Message> theirs = Ref().New(name);
  if (!theirs->ParseFromString(canonical)) {
    std::unique_ptr<gp::Message> relaxed = Ref().NewRelaxed(name);
    if (!relaxed->ParseFromString(canonical)) {
      Disagree(name, "we accept what libprotobuf refuses, and not for a listed difference");
    }
    return;  // invalid UTF-8 in a text field: one of the listed differences
  }
  KeepLastEntries(*theirs);

  auto bytes = ours.MarshalVT();
  if (!bytes) Disagree(name, "our record does not write back");
  std::string written;
  bool writtenOutside = false;
  if (Canonical::Rewrite(d, *bytes, written, writtenOutside) != Verdict::kDone)
    Disagree(name, "the rewrite refuses what we wrote");
  // An absent record value of a map is written as an empty record, one level below the entry's
  // deepest field: read back what we wrote past the nesting bound.
  std::unique_ptr<gp::Message> back = Ref().New(name);
  gp::io::CodedInputStream stream(reinterpret_cast<const uint8_t*>(written.data()),
                                  static_cast<int>(written.size()));
  stream.SetRecursionLimit(2 * kyt::wire::kMaxDepth);
  if (!back->ParseFromCodedStream(&stream) || !stream.ConsumedEntireMessage())
    Disagree(name, "libprotobuf refuses what we wrote");
  std::string diff;
  gp::util::MessageDifferencer differ;
  differ.ReportDifferencesToString(&diff);
  if (!differ.Compare(*theirs, *back)) Disagree(name, "values differ", diff);
}

using Reader = void (*)(std::string_view);

// The records the host sends and those we read from files or peers, with every field kind the
// schemas use: maps with each key kind, packed numbers, enums, nested and recursive messages.
// The first six take the wire seeds of records_fuzz, whose first byte selects the same record.
constexpr Reader kReaders[] = {
    Compare<tarvoln::providers::v1::ConnectReq>,
    Compare<tarvoln::providers::v1::DataReq>,
    Compare<tarvoln::providers::v1::StoreReq>,
    Compare<tarvoln::providers::v1::ParseCLIReq>,
    Compare<tarvoln::providers::v1::Inventory>,
    Compare<tarvoln::providers::v1::Credential>,
    Compare<tarvoln::providers::v1::Asset>,
    Compare<tarvoln::providers::v1::VaultConfiguration>,
    Compare<kyt::llx::Primitive>,
    Compare<kyt::llx::CodeBundle>,
    Compare<kyt::llx::ResourceRecording>,
    Compare<korvat::kyt::upstream::v1::ServiceAccountCredentials>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  kReaders[data[0] % std::size(kReaders)](in);
  return 0;
}
