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

llx::Result FieldValue::Reply(const types::Type& type) const {
  // A value first: a cached read comes this way, and builds its one result in place.
  if (IsSet() && !IsNull()) return types::ResultOf(types::RawData{type, data, error});
  llx::Result reply;
  // Unset: not ready, which answers nothing, or given up, which tells its caller why.
  if (!IsSet() && !(error && IsAbandoned(*error))) return reply;
  if (error) {
    reply.Data = types::NewPrimitive(type);
    reply.Error = error->Message();
  } else {
    reply.Data = types::Copy(types::nullPrimitive());
  }
  return reply;
}

}  // namespace kyt::resources
