/*
 * Steps over wire-format fields that a record reader does not keep as its own, and decodes or
 * prints whole messages from schemas held in one process-wide registry. SkipField does the
 * walking; KeepUnknown and SkipInEntry add the bounds check it leaves out and move the caller's
 * position. On the schema side, RegisterFile only queues a file, and the name look-ups build the
 * queue into the pool before searching. A look-up holds the registry lock first and takes the
 * queue lock inside it, so code holding the queue lock must not ask for the registry lock.
 */
#include "wire/wire.h"

#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <zlib.h>

namespace kyt::wire {

// The static is built on the first call and shared by reference afterwards, which works because
// the text is fixed. Errors whose text carries a number or name are built anew on each call.
const Error& ErrIntOverflow() {
  static const Error e = Error::New("proto: integer overflow");
  return e;
}
const Error& ErrUnexpectedEOF() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}
const Error& ErrInvalidLength() {
  static const Error e = Error::New("proto: negative length found during unmarshaling");
  return e;
}
const Error& ErrUnexpectedEndOfGroup() {
  static const Error e = Error::New("proto: unexpected end of group");
  return e;
}
const Error& ErrTooDeep() {
  static const Error e =
      Error::New(fmt::format("proto: message nested deeper than {} levels", kMaxDepth));
  return e;
}
const Error& ErrIllegalTagInGroup() {
  static const Error e = Error::New("proto: illegal tag in group");
  return e;
}
Error ErrIllegalWireType(int wireType) { return Errorf("proto: illegal wireType {}", wireType); }
Error ErrEndGroupForNonGroup(std::string_view message) {
  return Errorf("proto: {}: wiretype end group for non-group", message);
}
Error ErrIllegalTag(std::string_view message, int32_t field, int wireType) {
  return Errorf("proto: {}: illegal tag {} (wire type {})", message, field, wireType);
}
Error ErrWrongWireType(int wireType, std::string_view member) {
  return Errorf("proto: wrong wireType = {} for field {}", wireType, member);
}

namespace {
constexpr int64_t kLimit = int64_t{1} << 31;

// Accepts at most ten bytes (shifts 0 to 63). The overflow test comes before the end test, so ten
// continuation bytes at the very end of the input report overflow, not unexpected EOF.
Status SkipVarint(const Input& in, int64_t& i) {
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return Fail(ErrIntOverflow());
    if (i >= in.end) return Fail(ErrUnexpectedEOF());
    if (in.b[i++] < 0x80) return {};
  }
}
}  // namespace

// Walks tag by tag until no group is open, so a plain field ends after one round. For 08 96 01 the
// tag gives field 1, wire type 0, the varint takes two bytes and length is 3. For 0B 08 01 0C, 0B
// opens group 1, 08 01 is a field inside it, 0C closes it and length is 4.
Status SkipField(const Input& in, int64_t start, int64_t& length, int depth) {
  // Field numbers of the open groups; each must close with its own number, and groups count
  // towards the same nesting bound as records.
  uint64_t open[kMaxDepth + 1];
  int groups = 0;
  int64_t i = start;
  while (i < in.end) {
    uint64_t tag;
    KYT_RETURN_IF_ERROR(ReadVarint(in, i, in.end, tag));
    const uint64_t number = tag >> 3;
    // Only tags inside a group are checked here, not the field's own first tag. The 32-bit bound
    // on the tag keeps field numbers at or below 536870911.
    if (groups > 0 && (number == 0 || tag > UINT32_MAX)) return Fail(ErrIllegalTagInGroup());
    switch (static_cast<int>(tag & 7)) {
      case 0:
        KYT_RETURN_IF_ERROR(SkipVarint(in, i));
        break;
      case 1:
        i += 8;
        break;
      case 2: {
        uint64_t len;
        KYT_RETURN_IF_ERROR(ReadVarint(in, i, in.end, len));
        // Tested while still unsigned, so the cast cannot turn negative and the sum with a
        // position stays far inside 64 bits.
        if (len >= static_cast<uint64_t>(kLimit)) return Fail(ErrInvalidLength());
        i += static_cast<int64_t>(len);
        break;
      }
      case 3:
        // With depth 98, two nested groups may open and the third fails. This test also keeps the
        // index within the open array.
        if (depth + groups >= kMaxDepth) return Fail(ErrTooDeep());
        open[groups++] = number;
        break;
      case 4:
        // A group opened by 1B (field 3) closes only with 1C; 24, the end tag of field 4, is
        // refused.
        if (groups == 0 || open[groups - 1] != number) return Fail(ErrUnexpectedEndOfGroup());
        --groups;
        break;
      case 5:
        i += 4;
        break;
      default:
        return Fail(ErrIllegalWireType(static_cast<int>(tag & 7)));
    }
    // The position may already lie past in.end. With a group still open the loop then stops and
    // reports unexpected EOF; otherwise the caller has to notice.
    if (i < 0 || i >= kLimit) return Fail(ErrInvalidLength());
    if (groups == 0) {
      length = i - start;
      return {};
    }
  }
  return Fail(ErrUnexpectedEOF());
}

// Measures again from the tag at start, so the kept bytes include the tag and can be written back
// unchanged. On failure neither i nor unknown has changed.
Status KeepUnknown(const Input& in, int64_t start, int64_t& i, std::string& unknown, int depth) {
  int64_t length;
  KYT_RETURN_IF_ERROR(SkipField(in, start, length, depth));
  int64_t post = start + length;
  if (length < 0 || post >= kLimit) return Fail(ErrInvalidLength());
  if (post > in.end) return Fail(ErrUnexpectedEOF());
  unknown.append(View(in, start, post));
  i = post;
  return {};
}

Status SkipInEntry(const Input& in, int64_t start, int64_t& i, int64_t entryEnd, int depth) {
  int64_t length;
  KYT_RETURN_IF_ERROR(SkipField(in, start, length, depth));
  int64_t post = start + length;
  if (length < 0 || post >= kLimit) return Fail(ErrInvalidLength());
  // SkipField knows only the end of the whole input, so a field that fits there but runs past its
  // entry is caught here.
  if (post > entryEnd) return Fail(ErrUnexpectedEOF());
  i = post;
  return {};
}

// ---- registration
// --------------------------------------------------------------------------------

namespace {
namespace gp = google::protobuf;

// Prints a set secret field without its value.
class Redacted : public gp::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string&, gp::TextFormat::BaseTextGenerator* out) const override {
    out->PrintLiteral("\"[redacted]\"");
  }
  void PrintBytes(const std::string&, gp::TextFormat::BaseTextGenerator* out) const override {
    out->PrintLiteral("\"[redacted]\"");
  }
};

// The mutex guards all the other members. The factory is declared after the pool it points to, and
// compressed is keyed by the address of the FileInfo, not by its name.
struct Registry {
  std::mutex mu;
  gp::DescriptorPool pool;
  gp::DynamicMessageFactory factory{&pool};
  std::map<const FileInfo*, std::string> compressed;
  gp::TextFormat::Printer printer;

  Registry() { printer.SetSingleLineMode(true); }
};

Registry& Reg() {
  static Registry* r = new Registry();  // lives for the process; records may print at exit
  return *r;
}

// Schema files named at start but built into the pool only when a look-up first needs them:
// parsing and building every schema the process carries would otherwise delay its start.
struct Waiting {
  // Separate from the registry's mutex, so queuing a file does not wait for a schema build in
  // progress.
  std::mutex mu;
  std::vector<const FileInfo*> files;
};

Waiting& Unbuilt() {
  static Waiting* w = new Waiting();
  return *w;
}

// Imports go in first because BuildFile refuses a file whose imports are not in the pool. The
// look-up by name makes repeated registration harmless, but deps must not form a cycle, since a
// file enters the pool only after its imports.
void RegisterLocked(Registry& r, const FileInfo& file) {
  if (r.pool.FindFileByName(file.name) != nullptr) return;
  for (const FileInfo* const* d = file.deps; d && *d; ++d) RegisterLocked(r, **d);
  gp::FileDescriptorProto proto;
  if (!proto.ParseFromArray(file.descriptor, static_cast<int>(file.descriptorSize)) ||
      r.pool.BuildFile(proto) == nullptr) {
    throw Panic(fmt::format("cannot register schema {}", file.name));
  }
  for (const char* const* f = file.secretFields; f && *f; ++f) {
    const gp::FieldDescriptor* field = r.pool.FindFieldByName(*f);
    auto printer = std::make_unique<Redacted>();
    // When the printer is refused, for instance because the field already has one, the unique_ptr
    // still owns it and frees it.
    if (field != nullptr && r.printer.RegisterFieldValuePrinter(field, printer.get()))
      (void)printer.release();  // the printer owns it now
  }
}

// With r.mu held.
void BuildWaiting(Registry& r) {
  // Takes the list out under its own lock and builds after releasing it, so other threads can
  // queue files meanwhile.
  std::vector<const FileInfo*> files;
  {
    Waiting& w = Unbuilt();
    std::lock_guard lock(w.mu);
    files.swap(w.files);
  }
  for (const FileInfo* f : files) RegisterLocked(r, *f);
}

}  // namespace

// Keeps the address, so the FileInfo must outlive its use by the registry.
void RegisterFile(const FileInfo& file) {
  Waiting& w = Unbuilt();
  std::lock_guard lock(w.mu);
  w.files.push_back(&file);
}

// Searches our own pool only; a type that DecodeMessage finds in the runtime's generated pool can
// still give false here.
bool HasMessageType(std::string_view fullName) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  BuildWaiting(r);
  return r.pool.FindMessageTypeByName(std::string(fullName)) != nullptr;
}

const std::string& CompressedDescriptor(const FileInfo& file) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.compressed.find(&file);
  if (it != r.compressed.end()) return it->second;
  // Zeroing leaves the allocator hooks null, which makes zlib use its default ones.
  z_stream z{};
  // 31 = 15 window bits + 16 for the gzip wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Panic("cannot start gzip");
  }
  // Sized to the worst case so that a single deflate call with Z_FINISH can complete; the string
  // is cut to the real size afterwards.
  std::string out(deflateBound(&z, file.descriptorSize) + 32, '\0');
  z.next_in = const_cast<unsigned char*>(file.descriptor);
  z.avail_in = static_cast<uInt>(file.descriptorSize);
  z.next_out = reinterpret_cast<unsigned char*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    deflateEnd(&z);
    throw Panic("cannot gzip descriptor");
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  // The reference stays valid after the lock is released, because map nodes do not move on later
  // inserts and entries are not erased.
  return r.compressed.emplace(&file, std::move(out)).first->second;
}

std::unique_ptr<gp::Message> DecodeMessage(std::string_view fullName, std::string_view bytes) {
  // ParseFromArray takes its size as an int, so longer input is refused before the cast.
  if (bytes.size() >= (size_t{1} << 31)) return nullptr;
  Registry& r = Reg();
  // Only finding the prototype needs the lock. The factory owns it and lives as long as the
  // process, so parsing can run unlocked and the returned message stays usable.
  const gp::Message* prototype = nullptr;
  {
    std::lock_guard lock(r.mu);
    BuildWaiting(r);
    if (const gp::Descriptor* d = r.pool.FindMessageTypeByName(std::string(fullName)))
      prototype = r.factory.GetPrototype(d);
  }
  if (prototype == nullptr) {
    const gp::Descriptor* d =
        gp::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(fullName));
    if (d != nullptr) prototype = gp::MessageFactory::generated_factory()->GetPrototype(d);
  }
  if (prototype == nullptr) return nullptr;
  std::unique_ptr<gp::Message> m(prototype->New());
  // A refused text would otherwise be reported by the runtime on standard error, past our log.
  gp::LogSilencer quiet;
  if (!m->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return nullptr;
  return m;
}

bool DecodesAs(std::string_view fullName, std::string_view bytes) {
  return DecodeMessage(fullName, bytes) != nullptr;
}

std::string TextOf(const FileInfo& file, std::string_view fullName, std::string_view encoded) {
  // Queued before the registry lock is taken, so the BuildWaiting below is sure to have this file
  // in the pool.
  RegisterFile(file);
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  BuildWaiting(r);
  const gp::Descriptor* d = r.pool.FindMessageTypeByName(std::string(fullName));
  // An empty result can mean an unknown type, bytes that do not decode, or a message with no
  // fields set.
  if (d == nullptr) return {};
  std::unique_ptr<gp::Message> m(r.factory.GetPrototype(d)->New());
  gp::LogSilencer quiet;  // a text that is not UTF-8 is refused without a line on standard error
  if (!m->ParseFromArray(encoded.data(), static_cast<int>(encoded.size()))) return {};
  std::string out;
  // Single-line mode leaves a space after the last field, trimmed below. Spaces inside a string
  // value survive because its closing quote follows them.
  r.printer.PrintToString(*m, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace kyt::wire
