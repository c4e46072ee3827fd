// Our generated records against libprotobuf's dynamic messages, both built from the schemas in
// proto/: the same bytes must be accepted or refused alike, and what both accept must read into
// equal values (ours written back and read by libprotobuf equals libprotobuf's own reading).
//
// Differences that are intended and not reported:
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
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

template <class T>
void Compare(std::string_view data) {
  constexpr std::string_view name = T::kFullName;
  gp::LogSilencer quiet;  // libprotobuf logs each refused text that is not UTF-8
  T ours;
  const kyt::Status ours_status = ours.UnmarshalVT(data);
  const bool ours_read = ours_status.has_value();
  std::unique_ptr<gp::Message> theirs = Ref().New(name);
  const bool theirs_read = theirs->ParseFromArray(data.data(), static_cast<int>(data.size()));
  if (ours_read && !theirs_read) {
    std::unique_ptr<gp::Message> relaxed = Ref().NewRelaxed(name);
    if (!relaxed->ParseFromArray(data.data(), static_cast<int>(data.size()))) {
      Disagree(name, "we accept what libprotobuf refuses, and not for a text's UTF-8");
    }
    return;  // invalid UTF-8 in a text field: one of the listed differences
  }
  if (!ours_read && theirs_read) {
    const std::string why = ours_status.error().Message();
    // Two of the listed differences.
    if (why.find("wrong wireType") != std::string::npos) return;
    if (why.find("illegal tag") != std::string::npos) return;
    Disagree(name, "we refuse what libprotobuf accepts", why);
  }
  if (!ours_read) return;

  auto bytes = ours.MarshalVT();
  if (!bytes) Disagree(name, "our record does not write back");
  std::unique_ptr<gp::Message> back = Ref().New(name);
  if (!back->ParseFromString(*bytes)) Disagree(name, "libprotobuf refuses what we wrote");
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
