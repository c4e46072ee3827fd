// A runtime standing in for the host: a resource schema, resources made by name, and field values
// answered at once, later (from a thread of the test), as not ready, or as a failure.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llx/runtime.h"
#include "resources/schema.h"
#include "types/value.h"

namespace kyt::llx::testing {

struct FieldSpec {
  std::string name;
  types::Type type;
  bool mandatory = false;
};

class FakeRuntime final : public Runtime {
 public:
  FakeRuntime& Resource(const std::string& name, const std::vector<FieldSpec>& fields);

  // How WatchAndUpdate answers a field of a resource kind (by resource name).
  void AnswerAtOnce(const std::string& resource, const std::string& field, types::HostValue v,
                    std::optional<kyt::Error> err = std::nullopt);
  void AnswerLater(const std::string& resource, const std::string& field);
  void AnswerNotReady(const std::string& resource, const std::string& field);
  void AnswerFailure(const std::string& resource, const std::string& field, kyt::Error err);
  // Hands a value to every watcher of the field registered so far: on this thread, or on a new
  // thread that is joined before returning.
  void Deliver(const std::string& resource, const std::string& field, const types::HostValue& v,
               const std::optional<kyt::Error>& err = std::nullopt);
  void DeliverFromThread(const std::string& resource, const std::string& field, types::HostValue v,
                         std::optional<kyt::Error> err = std::nullopt);
  // Each watcher on a thread of its own, all at once; joined before returning.
  void DeliverConcurrently(const std::string& resource, const std::string& field,
                           const types::HostValue& v);

  // CreateResource fails for this name (not-ready errors included).
  void CreateFails(const std::string& name, kyt::Error err);

  int WatchCalls(const std::string& resource, const std::string& field) const;
  std::vector<std::string> Unregistered() const;
  struct CreateCall {
    std::string name;
    std::map<std::string, types::RawDataPtr> args;  // null map when args == nullptr
    bool hadArgs = false;
  };
  std::vector<CreateCall> Creates() const;
  struct CloneCall {
    std::string id;
    std::vector<std::string> fields;
    types::RawDataPtr list;  // the "list" argument read back
  };
  std::vector<CloneCall> Clones() const;
  int Closes() const;

  // Runtime. The operations the executor does not call keep what they are given: the last asset
  // (AssetZRK answers its ZRK) and the recording; Close only counts.
  std::string AssetZRK() const override;
  void AssetUpdated(const Asset& asset) override;
  kyt::Result<types::ResourcePtr> CloneResource(const types::ResourcePtr& resource,
                                                const std::string& id,
                                                const std::vector<std::string>& fields,
                                                const ArgMap& args) override;
  void Close() override;
  kyt::Result<types::ResourcePtr> CreateResource(const std::string& name,
                                                 const ArgMap* args) override;
  std::shared_ptr<llx::Recording> Recording() const override;
  const resources::ResourcesSchema* Schema() const override { return &schema_; }
  kyt::Status SetRecording(std::shared_ptr<llx::Recording> recording) override;
  kyt::Status Unregister(const std::string& watcherId) override;
  kyt::Status WatchAndUpdate(const types::ResourcePtr& resource, const std::string& field,
                             const std::string& watcherId, OnValue onValue) override;

 private:
  enum class Mode { kLater, kAtOnce, kNotReady, kFailure };
  struct Answer {
    Mode mode = Mode::kLater;
    types::HostValue value;
    std::optional<kyt::Error> error;
  };
  using Key = std::pair<std::string, std::string>;
  std::vector<OnValue> watchersOf(const Key& k) const;

  resources::Schema schema_;
  mutable std::mutex mu_;
  std::map<Key, Answer> answers_;
  std::map<Key, std::vector<OnValue>> watchers_;
  std::map<Key, int> watch_calls_;
  std::map<std::string, kyt::Error> create_failures_;
  std::vector<std::string> unregistered_;
  std::vector<CreateCall> creates_;
  std::vector<CloneCall> clones_;
  std::string zrk_;
  std::shared_ptr<llx::Recording> recording_;
  int closes_ = 0;
};

}  // namespace kyt::llx::testing
