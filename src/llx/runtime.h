// What the executor asks of its host: resources, their fields and the resource schema; and what a
// host's runtime offers besides (its asset, closing, a recording of what it answered), which the
// executor does not call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inventory/inventory.kyt.h"
#include "llx/llx.kyt.h"
#include "resources/schema.h"
#include "types/value.h"
#include "utils/error.h"

namespace kyt::llx {

using Asset = ::tarvoln::providers::v1::Asset;

// Resource arguments by name, as compiled code passes them.
using ArgMap = std::map<std::string, std::unique_ptr<Primitive>>;

// What a runtime recorded of the resources it answered, per asset.
class Recording {
 public:
  virtual ~Recording() = default;

  // One field's value of a resource instance of the connection's asset.
  virtual void AddData(uint32_t connectionId, const std::string& resource, const std::string& id,
                       const std::string& field, const types::RawDataPtr& value) = 0;
  // Gives the asset a place in the recording; the connection id names it from then on.
  virtual void EnsureAsset(const Asset& asset, const std::string& provider,
                           uint32_t connectionId) = 0;
  // Every resource recorded for the asset with this id, by resource name and instance id.
  virtual std::map<std::string, ResourceRecording> GetAssetData(const std::string& assetId) = 0;
  virtual std::vector<Asset> GetAssets() = 0;
  // One recorded field; none when it was not recorded.
  virtual std::optional<types::RawDataPtr> GetData(uint32_t connectionId,
                                                   const std::string& resource,
                                                   const std::string& id,
                                                   const std::string& field) = 0;
  // The recorded fields of one instance; none when it was not recorded.
  virtual std::optional<std::map<std::string, types::RawDataPtr>> GetResource(
      uint32_t connectionId, const std::string& resource, const std::string& id) = 0;
  // Writes the recording where it is kept.
  virtual kyt::Status Save() = 0;
};

// The operations in their slot order. The executor calls CreateResource, Schema, WatchAndUpdate
// and CloneResource only.
class Runtime {
 public:
  virtual ~Runtime() = default;

  // A field's host value and error; may be called during WatchAndUpdate or later, from any thread,
  // and again when the value changes.
  using OnValue = std::function<void(types::HostValue value, std::optional<kyt::Error> error)>;

  // The ZRK of the runtime's asset.
  virtual std::string AssetZRK() const = 0;
  // The runtime's asset has changed to this one.
  virtual void AssetUpdated(const Asset& asset) = 0;
  // A new resource of the bound resource's kind holding the given arguments (`args` holds "list").
  virtual kyt::Result<types::ResourcePtr> CloneResource(const types::ResourcePtr& resource,
                                                        const std::string& id,
                                                        const std::vector<std::string>& fields,
                                                        const ArgMap& args) = 0;
  virtual void Close() = 0;
  // `args` is null when the call passed no arguments. An error of the kind
  // resources::NotReadyError means "not available yet".
  virtual kyt::Result<types::ResourcePtr> CreateResource(const std::string& name,
                                                         const ArgMap* args) = 0;
  // Null when the runtime records nothing.
  virtual std::shared_ptr<llx::Recording> Recording() const = 0;
  // Null when the runtime knows no schema.
  virtual const resources::ResourcesSchema* Schema() const = 0;
  virtual kyt::Status SetRecording(std::shared_ptr<llx::Recording> recording) = 0;
  virtual kyt::Status Unregister(const std::string& watcherId) = 0;
  // Arranges for onValue to receive the field's value, or fails. The watcher id is unique per
  // block run and ref.
  virtual kyt::Status WatchAndUpdate(const types::ResourcePtr& resource, const std::string& field,
                                     const std::string& watcherId, OnValue onValue) = 0;
};

}  // namespace kyt::llx
