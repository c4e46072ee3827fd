// Runs built code against a fake runtime and keeps every result the executor reports.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "llx/executor.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/fake_runtime.h"
#include "types/value.h"

namespace kyt::llx::testing {

// Reports as they arrive, from any thread.
class Reports {
 public:
  ResultCallback Callback();
  std::vector<types::RawResult> All() const;
  // The reports under one checksum, in arrival order.
  std::vector<types::RawResult> Of(const std::string& checksum) const;

 private:
  mutable std::mutex mu_;
  std::vector<types::RawResult> all_;
};

struct CodeRun {
  std::shared_ptr<const CodeV2> code;
  std::shared_ptr<FakeRuntime> runtime;
  std::shared_ptr<Reports> reports;
  std::unique_ptr<KYTExecutorV2> executor;
  kyt::Status status;

  // What the executor reported for the entry or data point at ref.
  std::vector<types::RawResult> ReportsOf(uint64_t ref) const;
  // The last value reported for ref; null when none was.
  types::RawDataPtr Value(uint64_t ref) const;
  // What the first block's run holds in its cache for ref.
  std::optional<StepCache> Cached(uint64_t ref) const;
};

// One handler called directly inside a block run of built code that is not run: arguments are
// computed when the test stores them, and missing otherwise.
class Step {
 public:
  // Block 1 gets its last chunk as entry point when it has none.
  explicit Step(const CodeBuilder& b, std::shared_ptr<FakeRuntime> runtime = nullptr);
  // As if the chain had computed ref.
  void Computed(uint64_t ref, types::RawDataPtr v);
  // The handler on the chunk at ref, with the given bound value.
  Outcome Call(ChunkHandlerFuncV2 handler, const types::RawDataPtr& bound, uint64_t ref);
  BlockExecutor& executor() { return *block_; }
  const CodeV2& code() const { return *code_; }
  Reports& reports() { return *reports_; }

 private:
  std::shared_ptr<const CodeV2> code_;
  std::shared_ptr<FakeRuntime> runtime_;
  std::shared_ptr<Reports> reports_;
  std::unique_ptr<KYTExecutorV2> executor_;
  std::shared_ptr<BlockExecutor> block_;
};

// The handler of the built-in table under the bound value's type and `key` (string rows that wait
// for their dict counterparts included), called once on the bound value with literal arguments.
// The lookup's failure comes back as the call's error.
Outcome CallBuiltin(const types::RawDataPtr& bound, const std::string& key,
                    const std::vector<Arg>& args = {});

// Starts the query library, then runs block 1 of the code.
CodeRun RunCode(const CodeBuilder& b, std::shared_ptr<FakeRuntime> runtime = nullptr,
                std::shared_ptr<const Props> props = nullptr);
// The same, keeping every block run registered, for looking into the runs' caches.
CodeRun RunCodeKeepingRuns(const CodeBuilder& b, std::shared_ptr<FakeRuntime> runtime = nullptr);

// What the executor fuzz target does with its input: the bytes read as compiled code and run
// against a runtime with the resource "r" (its int field "f" answered at once with 1, and the
// int list "list"), starting at most 200 function block runs: nested filters multiply their
// runs, and a block that calls itself costs more per run the deeper the chain, so that inputs
// at the earlier budget of 2,000 took seconds each under the sanitizers.
struct ArbitraryRun {
  bool decoded = false;  // false: the bytes are no code, and nothing ran
  bool stopped = false;  // the code stopped with kyt::Panic, as malformed code may
  std::vector<types::RawResult> reports;
};
ArbitraryRun RunArbitraryCode(std::string_view bytes);

}  // namespace kyt::llx::testing
