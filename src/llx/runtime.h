// What the executor asks of its host: resources, their fields and the resource schema.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llx/llx.kyt.h"
#include "resources/schema.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::llx {

// Resource arguments by name, as compiled code passes them.
using ArgMap = std::map<std::string, std::unique_ptr<Primitive>>;

class Runtime {
 public:
  virtual ~Runtime() = default;

  // A field's host value and error; may be called during WatchAndUpdate or later, from any thread,
  // and again when the value changes.
  using OnValue = std::function<void(types::HostValue value, std::optional<kyt::Error> error)>;

  // A new resource of the bound resource's kind holding the given arguments (`args` holds "list").
  virtual kyt::Result<types::ResourcePtr> CloneResource(const types::ResourcePtr& resource,
                                                        const std::string& id,
                                                        const std::vector<std::string>& fields,
                                                        const ArgMap& args) = 0;
  // `args` is null when the call passed no arguments. An error of the kind
  // resources::NotReadyError means "not available yet".
  virtual kyt::Result<types::ResourcePtr> CreateResource(const std::string& name,
                                                         const ArgMap* args) = 0;
  // Null when the runtime knows no schema.
  virtual const resources::ResourcesSchema* Schema() const = 0;
  virtual kyt::Status Unregister(const std::string& watcherId) = 0;
  // Arranges for onValue to receive the field's value, or fails. The watcher id is unique per
  // block run and ref.
  virtual kyt::Status WatchAndUpdate(const types::ResourcePtr& resource, const std::string& field,
                                     const std::string& watcherId, OnValue onValue) = 0;
};

}  // namespace kyt::llx
