/*
 * Implements statuses as shared pointers to a constant message, so copies are cheap and adding
 * details builds a new message. New makes a status, Err wraps it in a StatusError unless it is OK,
 * and FromError gets it back out of an error.
 */
#include "rpc/status.h"

#include <fmt/format.h>
#include <google/protobuf/message.h>

#include "wire/wire.h"

namespace kyt::rpc {

rpc::Code Status::Code() const {
  return proto_ ? static_cast<rpc::Code>(static_cast<uint32_t>(proto_->code)) : rpc::Code::OK;
}

std::string Status::Message() const { return proto_ ? proto_->message : std::string(); }

std::optional<StatusProto> Status::Proto() const {
  if (!proto_) return std::nullopt;
  return *proto_;
}

std::optional<::kyt::Error> Status::Err() const {
  if (Code() == rpc::Code::OK) return std::nullopt;
  return ::kyt::Error(std::make_shared<StatusError>(*this));
}

::kyt::Result<Status> Status::withPacked(std::vector<AnyProto> packed) const {
  // proto_ is not null here: WithDetails, the caller, refuses OK, and an absent status reads as
  // OK.
  auto copy = std::make_shared<StatusProto>(*proto_);
  for (auto& a : packed) copy->details.push_back(std::move(a));
  return Status(std::move(copy));
}

std::vector<std::unique_ptr<google::protobuf::Message>> Status::Details() const {
  std::vector<std::unique_ptr<google::protobuf::Message>> out;
  if (!proto_) return out;
  for (const auto& any : proto_->details) {
    std::string_view url = any.typeUrl;
    auto slash = url.rfind('/');
    // The type name is what follows the last slash: "type.googleapis.com/a.B" gives "a.B", and a
    // URL without a slash is used whole.
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (auto m = ::kyt::wire::DecodeMessage(name, any.value)) out.push_back(std::move(m));
  }
  return out;
}

std::string Status::String() const {
  return fmt::format("rpc error: code = {} desc = {}", rpc::String(Code()), Message());
}

Status New(rpc::Code code, std::string message) {
  auto p = std::make_shared<StatusProto>();
  // Code() undoes this cast, so numbers beyond the known codes survive the round trip.
  p->code = static_cast<int32_t>(static_cast<uint32_t>(code));
  p->message = std::move(message);
  return Status(std::move(p));
}

std::optional<::kyt::Error> Error(rpc::Code code, std::string message) {
  return New(code, std::move(message)).Err();
}

bool StatusError::Is(const ::kyt::Error& other) const {
  const auto* o = dynamic_cast<const StatusError*>(&other.Node());
  if (o == nullptr) return false;
  // Compares code, text and details by value, so separately built statuses can match.
  return status_.Proto() == o->status_.Proto();
}

std::optional<Status> FromError(const ::kyt::Error& err) {
  if (const auto* s = err.As<StatusError>()) return s->GRPCStatus();
  return std::nullopt;
}

}  // namespace kyt::rpc
