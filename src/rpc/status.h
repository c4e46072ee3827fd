// Status values of the in-house RPC library and the error that carries one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rpc/code.h"
#include "utils/error.h"

namespace google::protobuf {
class Message;
}

namespace kyt::rpc {

// google.protobuf.Any: a packed message and the URL naming its type.
struct AnyProto {
  std::string typeUrl;
  std::string value;
  bool operator==(const AnyProto&) const = default;
};

// google.rpc.Status.
struct StatusProto {
  int32_t code = 0;
  std::string message;
  std::vector<AnyProto> details;
  bool operator==(const StatusProto&) const = default;
};

// An immutable status; a default-made one is absent and reads as OK with no message.
class Status {
 public:
  Status() = default;
  explicit Status(std::shared_ptr<const StatusProto> proto) : proto_(std::move(proto)) {}

  rpc::Code Code() const;
  std::string Message() const;
  // A deep copy of the message; none for an absent status.
  std::optional<StatusProto> Proto() const;
  // No error for OK; otherwise an error that refers to this very status.
  std::optional<::kyt::Error> Err() const;
  // A new status with the details packed and appended; refused for OK.
  template <class... M>
  ::kyt::Result<Status> WithDetails(const M&... details) const;
  // The details decoded by their registered types; those that do not decode are left out.
  std::vector<std::unique_ptr<google::protobuf::Message>> Details() const;
  // "rpc error: code = <name> desc = <message>".
  std::string String() const;

  // Same underlying message (not a copy).
  bool SameAs(const Status& other) const { return proto_ == other.proto_; }

 private:
  ::kyt::Result<Status> withPacked(std::vector<AnyProto> packed) const;
  std::shared_ptr<const StatusProto> proto_;
};

Status New(rpc::Code code, std::string message);
// New(code, message).Err().
std::optional<::kyt::Error> Error(rpc::Code code, std::string message);

// The error kind that carries a status with a code other than OK.
class StatusError final : public ::kyt::ErrorNode {
 public:
  explicit StatusError(Status status) : status_(std::move(status)) {}
  std::string Message() const override { return status_.String(); }
  const Status& GRPCStatus() const { return status_; }
  // True when `other` also carries a status whose message equals this one's.
  bool Is(const ::kyt::Error& other) const;

 private:
  Status status_;
};

// The status that an error carries, if any.
std::optional<Status> FromError(const ::kyt::Error& err);

template <class... M>
::kyt::Result<Status> Status::WithDetails(const M&... details) const {
  if (Code() == rpc::Code::OK) return ::kyt::Fail("no error details for status with code OK");
  std::vector<AnyProto> packed;
  std::optional<::kyt::Error> failed;
  auto pack = [&](const auto& d) {
    if (failed) return;
    auto bytes = d.MarshalVT();
    if (!bytes) {
      failed = bytes.error();
      return;
    }
    packed.push_back(
        {"type.googleapis.com/" + std::string(std::remove_cvref_t<decltype(d)>::kFullName),
         std::move(*bytes)});
  };
  (pack(details), ...);
  if (failed) return ::kyt::Fail(*failed);
  return withPacked(std::move(packed));
}

}  // namespace kyt::rpc
