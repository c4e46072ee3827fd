// The message codec: gRPC carries our generated records directly, with one size pass and one
// writing pass into a slice of exactly the right size. Types without the generated operations keep
// gRPC's own traits.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <grpc/slice.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>

#include "utils/error.h"

namespace kyt::goplugin {

// A generated record: sized, written back to front into a presized buffer, read by merging.
template <class T>
concept WireRecord = requires(const T& c, T& m, std::span<uint8_t> buf, std::string_view data) {
  { c.SizeVT() } -> std::convertible_to<size_t>;
  { c.MarshalToSizedBufferVT(buf) } -> std::same_as<kyt::Result<size_t>>;
  { m.UnmarshalVT(data) } -> std::same_as<kyt::Status>;
};

// Writes `msg` as one slice of exactly its encoded size (an empty slice for size 0).
template <WireRecord T>
grpc::Status EncodeRecord(const T& msg, grpc::ByteBuffer* out) {
  const size_t n = msg.SizeVT();
  grpc_slice raw = grpc_slice_malloc(n);
  // Small slices keep their bytes inline in the struct: write before anything copies it.
  if (n > 0) {
    auto written = msg.MarshalToSizedBufferVT(std::span<uint8_t>(GRPC_SLICE_START_PTR(raw), n));
    if (!written) {
      grpc_slice_unref(raw);
      return grpc::Status(grpc::StatusCode::INTERNAL, written.error().Message());
    }
  }
  grpc::Slice slice(raw, grpc::Slice::STEAL_REF);
  grpc::ByteBuffer buf(&slice, 1);
  out->Swap(&buf);
  return grpc::Status::OK;
}

// Reads one message from however many slices it arrived in. A single slice is read in place; the
// reader copies what it keeps, so the slice may go away as soon as this returns.
template <WireRecord T>
grpc::Status DecodeRecord(const grpc::ByteBuffer& in, T* msg) {
  if (!in.Valid() || in.Length() == 0) {
    auto st = msg->UnmarshalVT(std::string_view());
    if (!st) return grpc::Status(grpc::StatusCode::INTERNAL, st.error().Message());
    return grpc::Status::OK;
  }
  grpc::Slice slice;
  if (!in.TrySingleSlice(&slice).ok()) {
    grpc::Status dumped = in.DumpToSingleSlice(&slice);
    if (!dumped.ok()) return dumped;
  }
  auto st = msg->UnmarshalVT(
      std::string_view(reinterpret_cast<const char*>(slice.begin()), slice.size()));
  if (!st) return grpc::Status(grpc::StatusCode::INTERNAL, st.error().Message());
  return grpc::Status::OK;
}

// A request as an async method receives it: a decoding failure stays with the request, so that
// the call answers with its text (gRPC would answer a text of its own).
template <WireRecord T>
struct Decoded {
  T msg;
  grpc::Status status;
};

}  // namespace kyt::goplugin

namespace grpc {

template <kyt::goplugin::WireRecord T>
class SerializationTraits<kyt::goplugin::Decoded<T>, void> {
 public:
  static Status Serialize(const kyt::goplugin::Decoded<T>& d, ByteBuffer* buffer,
                          bool* own_buffer) {
    *own_buffer = true;
    return kyt::goplugin::EncodeRecord(d.msg, buffer);
  }
  static Status Deserialize(ByteBuffer* buffer, kyt::goplugin::Decoded<T>* d) {
    d->status = kyt::goplugin::DecodeRecord(*buffer, &d->msg);
    buffer->Clear();
    return Status::OK;
  }
};

template <kyt::goplugin::WireRecord T>
class SerializationTraits<T, void> {
 public:
  static Status Serialize(const T& msg, ByteBuffer* buffer, bool* own_buffer) {
    *own_buffer = true;
    return kyt::goplugin::EncodeRecord(msg, buffer);
  }
  static Status Deserialize(ByteBuffer* buffer, T* msg) {
    Status st = kyt::goplugin::DecodeRecord(*buffer, msg);
    buffer->Clear();
    return st;
  }
};

}  // namespace grpc
