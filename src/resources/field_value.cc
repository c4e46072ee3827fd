#include "resources/field_value.h"

#include "resources/not_ready.h"
#include "types/convert.h"
#include "types/primitive.h"
#include "utils/cancel.h"

namespace kyt::resources {

FieldValue FieldValue::Failure(kyt::Error error) {
  if (IsNotReady(error) || IsAbandoned(error)) return {{}, 0, std::move(error)};
  return Null(std::move(error));
}

FieldValue FieldValue::Computed(kyt::Result<types::HostValue> outcome) {
  if (!outcome) return Failure(std::move(outcome).error());
  if (outcome->IsNone()) return Null();
  return Value(std::move(*outcome));
}

std::unique_ptr<::tarvoln::providers::v1::DataRes> ToDataRes(const FieldValue* value,
                                                             const types::Type& type) {
  auto reply = std::make_unique<::tarvoln::providers::v1::DataRes>();
  if (!value) return reply;
  // A value first: a cached read comes this way, and builds its one result in place.
  if (value->IsSet() && !value->IsNull()) {
    llx::Result r = types::ResultOf(types::RawData{type, value->data, value->error});
    reply->Data = std::move(r.Data);
    reply->Error = std::move(r.Error);
    return reply;
  }
  // Unset: not ready, which answers nothing, or given up, which tells its caller why.
  if (!value->IsSet() && !(value->error && IsAbandoned(*value->error))) return reply;
  if (value->error) {
    reply->Data = types::NewPrimitive(type);
    reply->Error = value->error->Message();
  } else {
    reply->Data = types::Copy(types::nullPrimitive());
  }
  return reply;
}

}  // namespace kyt::resources
