// The one not-ready error: a resource or field that is not available yet. Callers tell it apart
// from a failure by its kind; it is not cached, the value is asked for again later.
#pragma once

#include <memory>

#include "resources/schema.h"
#include "utils/error.h"

namespace kyt::resources {

// One shared instance, so identity tests keep working.
inline const kyt::Error& NotReady() {
  static const kyt::Error err(std::make_shared<const NotReadyError>());
  return err;
}

inline bool IsNotReady(const kyt::Error& e) { return e.As<NotReadyError>() != nullptr; }

}  // namespace kyt::resources
