/*
 * Plays the host for executor tests from a script. A test declares resources and sets, by resource
 * name and field, how WatchAndUpdate answers; watchers of fields answered at once or later are
 * kept, and the Deliver methods call them with values. Creations, clones, watches and
 * unregistrations are logged for the test to read back. One mutex guards the answers, watchers and
 * logs and is released before a watcher is called. The schema is outside that lock, so resources
 * are declared before threads start.
 */
#include "llx/testing/fake_runtime.h"

#include <thread>

#include "resources/not_ready.h"
#include "types/convert.h"

namespace kyt::llx::testing {

// Builds a schema holding this one resource and merges it into schema_. Returning the runtime lets
// declarations be chained.
FakeRuntime& FakeRuntime::Resource(const std::string& name, const std::vector<FieldSpec>& fields) {
  auto info = std::make_shared<::korvat::resources::ResourceInfo>();
  info->Id = name;
  info->Name = name;
  for (const FieldSpec& f : fields) {
    auto field = std::make_shared<::korvat::resources::Field>();
    field->Name = f.name;
    field->Type = f.type.Code();
    field->IsMandatory = f.mandatory;
    // If two specs have the same name, emplace keeps the first.
    info->Fields.emplace(f.name, std::move(field));
  }
  ::korvat::resources::Schema record;
  record.Resources[name] = std::move(info);
  resources::Schema one(std::move(record));
  schema_.Add(&one);
  return *this;
}

// The error, if given, reaches the watcher along with the value, and the watch itself succeeds.
// With AnswerFailure the watch call returns the error and no watcher is called. Setting an answer
// again for the same pair replaces the earlier one.
void FakeRuntime::AnswerAtOnce(const std::string& resource, const std::string& field,
                               types::HostValue v, std::optional<kyt::Error> err) {
  std::lock_guard g(mu_);
  answers_[{resource, field}] = {Mode::kAtOnce, std::move(v), std::move(err)};
}

void FakeRuntime::AnswerLater(const std::string& resource, const std::string& field) {
  std::lock_guard g(mu_);
  answers_[{resource, field}] = {Mode::kLater, {}, std::nullopt};
}

void FakeRuntime::AnswerNotReady(const std::string& resource, const std::string& field) {
  std::lock_guard g(mu_);
  answers_[{resource, field}] = {Mode::kNotReady, {}, std::nullopt};
}

void FakeRuntime::AnswerFailure(const std::string& resource, const std::string& field,
                                kyt::Error err) {
  std::lock_guard g(mu_);
  answers_[{resource, field}] = {Mode::kFailure, {}, std::move(err)};
}

// Returns a copy so that callers run the watchers with the mutex free. A watcher may call back
// into this runtime, and locking the same std::mutex again on that thread would deadlock. A
// watcher registered during a delivery is not in the copy and misses that value.
std::vector<Runtime::OnValue> FakeRuntime::watchersOf(const Key& k) const {
  std::lock_guard g(mu_);
  auto it = watchers_.find(k);
  return it == watchers_.end() ? std::vector<OnValue>{} : it->second;
}

void FakeRuntime::Deliver(const std::string& resource, const std::string& field,
                          const types::HostValue& v, const std::optional<kyt::Error>& err) {
  for (const OnValue& w : watchersOf({resource, field})) w(v, err);
}

void FakeRuntime::DeliverFromThread(const std::string& resource, const std::string& field,
                                    types::HostValue v, std::optional<kyt::Error> err) {
  // Capturing by reference is sound because the thread is joined before the arguments go out of
  // scope.
  std::thread t([&] { Deliver(resource, field, v, err); });
  t.join();
}

void FakeRuntime::DeliverConcurrently(const std::string& resource, const std::string& field,
                                      const types::HostValue& v) {
  std::vector<std::thread> threads;
  for (const OnValue& w : watchersOf({resource, field})) {
    // The watcher is captured by copy because the list being looped over is a temporary that is
    // gone before the joins below. Three watchers give three threads.
    threads.emplace_back([w, v] { w(v, std::nullopt); });
  }
  for (auto& t : threads) t.join();
}

std::string FakeRuntime::AssetZRK() const {
  std::lock_guard g(mu_);
  return zrk_;
}

void FakeRuntime::AssetUpdated(const Asset& asset) {
  std::lock_guard g(mu_);
  zrk_ = asset.Zrk;
}

void FakeRuntime::Close() {
  std::lock_guard g(mu_);
  ++closes_;
}

int FakeRuntime::Closes() const {
  std::lock_guard g(mu_);
  return closes_;
}

std::shared_ptr<llx::Recording> FakeRuntime::Recording() const {
  std::lock_guard g(mu_);
  return recording_;
}

kyt::Status FakeRuntime::SetRecording(std::shared_ptr<llx::Recording> recording) {
  std::lock_guard g(mu_);
  recording_ = std::move(recording);
  return {};
}

void FakeRuntime::CreateFails(const std::string& name, kyt::Error err) {
  std::lock_guard g(mu_);
  create_failures_.insert_or_assign(name, std::move(err));
}

// Counts the calls that ended as not ready or failed too, so a test can see retries. Asking about
// a field that was not watched gives 0 and adds no entry.
int FakeRuntime::WatchCalls(const std::string& resource, const std::string& field) const {
  std::lock_guard g(mu_);
  auto it = watch_calls_.find({resource, field});
  return it == watch_calls_.end() ? 0 : it->second;
}

std::vector<std::string> FakeRuntime::Unregistered() const {
  std::lock_guard g(mu_);
  return unregistered_;
}

std::vector<FakeRuntime::CreateCall> FakeRuntime::Creates() const {
  std::lock_guard g(mu_);
  return creates_;
}

std::vector<FakeRuntime::CloneCall> FakeRuntime::Clones() const {
  std::lock_guard g(mu_);
  return clones_;
}

kyt::Result<types::ResourcePtr> FakeRuntime::CloneResource(const types::ResourcePtr& resource,
                                                           const std::string& id,
                                                           const std::vector<std::string>& fields,
                                                           const ArgMap& args) {
  CloneCall call{id, fields, nullptr};
  // The logged list stays null when the argument is missing or is a null pointer. Arguments other
  // than "list" are not logged.
  if (auto it = args.find("list"); it != args.end() && it->second) {
    call.list = types::RawDataOf(it->second.get());
  }
  std::lock_guard g(mu_);
  clones_.push_back(std::move(call));
  return types::ResourcePtr(std::make_shared<types::MockResource>(resource->KytName(), id));
}

kyt::Result<types::ResourcePtr> FakeRuntime::CreateResource(const std::string& name,
                                                            const ArgMap* args) {
  CreateCall call{name, {}, args != nullptr};
  std::string id = name;
  if (args != nullptr) {
    for (const auto& [k, p] : *args) call.args[k] = types::RawDataOf(p.get());
    if (auto it = call.args.find("id"); it != call.args.end()) {
      // The id tells instances apart: name "file" with a string argument id of "a" gives "file/a".
      // Without a string id the resource's id is just its name, so two such creations share it.
      if (const std::string* s = it->second->Value.If<std::string>()) id = name + "/" + *s;
    }
  }
  std::lock_guard g(mu_);
  // Logged before the failure check, so Creates also lists the attempts that fail.
  creates_.push_back(std::move(call));
  if (auto it = create_failures_.find(name); it != create_failures_.end()) {
    return kyt::Fail(it->second);
  }
  return types::ResourcePtr(std::make_shared<types::MockResource>(name, id));
}

// Logs the id and leaves watchers_ as it is, so a later Deliver still calls the watcher.
kyt::Status FakeRuntime::Unregister(const std::string& watcherId) {
  std::lock_guard g(mu_);
  unregistered_.push_back(watcherId);
  return {};
}

kyt::Status FakeRuntime::WatchAndUpdate(const types::ResourcePtr& resource,
                                        const std::string& field, const std::string&,
                                        OnValue onValue) {
  Key k{resource->KytName(), field};
  Answer a;
  {
    std::lock_guard g(mu_);
    ++watch_calls_[k];
    // A field with no answer set keeps the default mode, kLater: the watch succeeds and stays
    // pending until a delivery.
    if (auto it = answers_.find(k); it != answers_.end()) a = it->second;
    // Fields answered at once are kept too, so a later Deliver can send them a second value.
    // Not-ready and failed watches are not kept, and the caller must watch again.
    if (a.mode == Mode::kLater || a.mode == Mode::kAtOnce) watchers_[k].push_back(onValue);
  }
  switch (a.mode) {
    case Mode::kNotReady:
      return kyt::Fail(resources::NotReady());
    case Mode::kFailure:
      return kyt::Fail(*a.error);
    case Mode::kAtOnce:
      // Runs on the caller's thread before WatchAndUpdate returns, so the caller must be ready for
      // the value before it sees the status. The answer was copied under the lock, which is free
      // by now.
      onValue(a.value, a.error);
      return {};
    case Mode::kLater:
      return {};
  }
  return {};
}

}  // namespace kyt::llx::testing
