// The wire primitives behind every generated record: varints, tags, lengths, the field skipper,
// kept unknown fields and the fixed error texts. The generated code spells out each record's
// sizer, writer, reader and clone field by field (the reader one case per field number) and calls
// these for every piece of the format, so a wire rule or an error text is written only here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "utils/panic.h"

namespace google::protobuf {
class Message;
}

namespace kyt::wire {

// Nesting bound of the readers: hostile input must not exhaust the stack.
inline constexpr int kMaxDepth = 100;

// Shared error values, made once.
const Error& ErrIntOverflow();
const Error& ErrUnexpectedEOF();
const Error& ErrInvalidLength();
const Error& ErrUnexpectedEndOfGroup();
const Error& ErrTooDeep();
const Error& ErrIllegalTagInGroup();
Error ErrIllegalWireType(int wireType);
Error ErrEndGroupForNonGroup(std::string_view message);
Error ErrIllegalTag(std::string_view message, int32_t field, int wireType);
Error ErrWrongWireType(int wireType, std::string_view member);

constexpr size_t VarintSize(uint64_t v) {
  int bits = 64 - __builtin_clzll(v | 1);
  return static_cast<size_t>((bits + 6) / 7);
}
// int32 and enum values are written sign-extended to 64 bits.
constexpr uint64_t SignExtend(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

constexpr size_t LenFieldSize(size_t tagSize, size_t payload) {
  return tagSize + VarintSize(payload) + payload;
}

// Writes back to front: every store ends at `pos` and moves it back. A store that would leave the
// buffer is a caller's programming error and stops.
class BackWriter {
 public:
  BackWriter(uint8_t* buf, size_t pos) : buf_(buf), pos_(pos) {}
  size_t pos() const { return pos_; }
  uint8_t* buf() const { return buf_; }
  void Seek(size_t pos) { pos_ = pos; }

  void Raw(const void* data, size_t n) {
    Need(n);
    pos_ -= n;
    if (n) std::memcpy(buf_ + pos_, data, n);
  }
  void Raw(std::string_view s) { Raw(s.data(), s.size()); }
  void Varint(uint64_t v) {
    size_t n = VarintSize(v);
    Need(n);
    pos_ -= n;
    uint8_t* p = buf_ + pos_;
    while (v >= 0x80) {
      *p++ = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    *p = static_cast<uint8_t>(v);
  }
  void Tag1(uint8_t t) {
    Need(1);
    buf_[--pos_] = t;
  }
  void Tag2(uint8_t t0, uint8_t t1) {
    Need(2);
    pos_ -= 2;
    buf_[pos_] = t0;
    buf_[pos_ + 1] = t1;
  }
  // Length-delimited payload already in place after `end`: write its length in front.
  void LengthSince(size_t end) { Varint(end - pos_); }

 private:
  void Need(size_t n) const {
    if (n > pos_) throw Panic("wire: buffer too small for the encoding");
  }
  uint8_t* buf_;
  size_t pos_;
};

// ---- reading
// -------------------------------------------------------------------------------------

struct Input {
  const uint8_t* b;
  int64_t end;  // positions are signed, inputs shorter than 2^31 bytes
};

inline Status ReadVarint(const Input& in, int64_t& i, int64_t end, uint64_t& out) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return Fail(ErrIntOverflow());
    if (i >= end) return Fail(ErrUnexpectedEOF());
    uint8_t c = in.b[i++];
    v |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (c < 0x80) break;
  }
  out = v;
  return {};
}

// An integer field keeps what was read so far when its varint is cut short.
template <class T>
inline Status ReadVarintInto(const Input& in, int64_t& i, int64_t end, T& field) {
  uint64_t v = 0;
  field = T{};
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return Fail(ErrIntOverflow());
    if (i >= end) return Fail(ErrUnexpectedEOF());
    uint8_t c = in.b[i++];
    v |= static_cast<uint64_t>(c & 0x7F) << shift;
    field = static_cast<T>(v);  // low bits for 32-bit fields: defined unsigned truncation
    if (c < 0x80) break;
  }
  return {};
}

// Reads a length and checks the payload [i, i+len) fits below `end`; returns the payload end.
inline Status ReadLength(const Input& in, int64_t& i, int64_t end, int64_t& post) {
  uint64_t len;
  KYT_RETURN_IF_ERROR(ReadVarint(in, i, in.end, len));
  if (len >= (uint64_t{1} << 31)) return Fail(ErrInvalidLength());
  post = i + static_cast<int64_t>(len);
  if (post >= (int64_t{1} << 31)) return Fail(ErrInvalidLength());
  if (post > end) return Fail(ErrUnexpectedEOF());
  return {};
}

inline std::string_view View(const Input& in, int64_t from, int64_t to) {
  return std::string_view(reinterpret_cast<const char*>(in.b + from),
                          static_cast<size_t>(to - from));
}

// Length of the unknown field starting at `start` (its tag), or an error. The result may point past
// the input; callers test it. `depth` is the nesting of the record holding the field: a group
// nests one level further, and each group must end with a tag of its own field number.
Status SkipField(const Input& in, int64_t start, int64_t& length, int depth);

// Skips the unknown field at `start` and keeps its bytes; `i` moves past it.
Status KeepUnknown(const Input& in, int64_t start, int64_t& i, std::string& unknown, int depth);

// Skips a field inside a map entry (dropped, not kept); it must end within the entry, which
// nests one level below its record, so callers pass the record's depth + 1.
Status SkipInEntry(const Input& in, int64_t start, int64_t& i, int64_t entryEnd, int depth);

// Appends a packed run of varints in [i, post).
template <class T>
inline Status ReadPacked(const Input& in, int64_t& i, int64_t post, std::vector<T>& out) {
  if (out.empty()) {
    size_t count = 0;
    for (int64_t k = i; k < post; ++k) count += in.b[k] < 0x80;
    if (count) out.reserve(count);
  }
  while (i < post) {
    uint64_t v;
    KYT_RETURN_IF_ERROR(ReadVarint(in, i, post, v));
    out.push_back(static_cast<T>(v));
  }
  return {};
}

// Deep copy of an optional record.
template <class T>
std::unique_ptr<T> Clone(const T* m) {
  return m ? m->CloneVT() : nullptr;
}
template <class T>
std::unique_ptr<T> Clone(const std::unique_ptr<T>& m) {
  return m ? m->CloneVT() : nullptr;
}
template <class T>
std::unique_ptr<T> Clone(const std::shared_ptr<T>& m) {
  return m ? m->CloneVT() : nullptr;
}
template <class T>
size_t SizeOf(const T* m) {
  return m ? m->SizeVT() : 0;
}

// A table that also tells absent from present-but-empty: one with entries is always present,
// an empty one only once marked. Records read from the wire have a table when an entry was read.
template <class K, class V>
class PresenceMap : public std::map<K, V> {
 public:
  using std::map<K, V>::map;
  bool Present() const { return marked_ || !this->empty(); }
  void MarkPresent() { marked_ = true; }

 private:
  bool marked_ = false;
};

// ---- schema registration (descriptors for the text form and the compressed descriptor) ----------

struct FileInfo {
  const char* name;                 // the descriptor's file name, e.g. "llx.proto"
  const unsigned char* descriptor;  // serialized FileDescriptorProto
  size_t descriptorSize;
  const FileInfo* const* deps;                // imported files, null-terminated
  const char* const* secretFields = nullptr;  // full names of fields the text form redacts
};

// Registers a file (and its imports first) once; safe to call from many threads. The file is
// built when a look-up first needs it; a descriptor that cannot be built stops that look-up.
void RegisterFile(const FileInfo& file);
// True when a message type of that full name is registered.
bool HasMessageType(std::string_view fullName);
// The gzip of the file's serialized descriptor, computed once per file.
const std::string& CompressedDescriptor(const FileInfo& file);
// A runtime message of a registered type (ours or the runtime's own) decoded by the general
// decoder, which checks proto3 texts for valid UTF-8; null when the type is unknown or the bytes
// do not decode.
std::unique_ptr<google::protobuf::Message> DecodeMessage(std::string_view fullName,
                                                         std::string_view bytes);
// True when DecodeMessage would give a message.
bool DecodesAs(std::string_view fullName, std::string_view bytes);

// Text-format one-liner of an encoded message of the given full name; secret fields of every
// registered file show as "[redacted]".
std::string TextOf(const FileInfo& file, std::string_view fullName, std::string_view encoded);

}  // namespace kyt::wire
