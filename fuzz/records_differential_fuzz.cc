// Our generated records against libprotobuf's dynamic messages, both built from the schemas in
// proto/: the same bytes must be accepted or refused alike, and what both accept must read into
// equal values (ours written back and read by libprotobuf equals libprotobuf's own reading).
//
// Differences that are intended and not reported:
// - none found so far; a new one goes here with why, and is filtered below, not ignored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/compiler/importer.h>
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
    for (const char* file : {"plugin/plugin.proto", "llx/llx.proto", "inventory/inventory.proto",
                             "vault/vault.proto", "upstream/upstream.proto"}) {
      if (importer_.Import(file) == nullptr) std::abort();
    }
  }

  std::unique_ptr<gp::Message> New(std::string_view full_name) {
    const gp::Descriptor* d = importer_.pool()->FindMessageTypeByName(std::string(full_name));
    if (d == nullptr) std::abort();
    return std::unique_ptr<gp::Message>(factory_.GetPrototype(d)->New());
  }

 private:
  gp::compiler::DiskSourceTree tree_;
  QuietErrors errors_;
  gp::compiler::Importer importer_{&tree_, &errors_};
  gp::DynamicMessageFactory factory_;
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
  const bool ours_read = ours.UnmarshalVT(data).has_value();
  std::unique_ptr<gp::Message> theirs = Ref().New(name);
  const bool theirs_read = theirs->ParseFromArray(data.data(), static_cast<int>(data.size()));
  if (ours_read != theirs_read) {
    Disagree(name, ours_read ? "we accept what libprotobuf refuses"
                             : "we refuse what libprotobuf accepts");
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
