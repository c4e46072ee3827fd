/*
 * Builds code from a CodeBuilder, runs it on a KYTExecutorV2 against a fake runtime and records
 * what the executor reports, so that tests can look results up by ref. RunCode and
 * RunCodeKeepingRuns execute the whole code through one helper, while Step only makes a block
 * executor and leaves the handler calls to the test. A ref leads to its reports by way of the
 * code's checksum table. The query library is started before code is built, looked up or decoded.
 */
#include "llx/testing/run.h"

#include "llx/code.h"
#include "llx/table/builtin_table.h"
#include "llx/table/library.h"
#include "llx/testing/operator_table.h"
#include "logger/level.h"
#include "utils/panic.h"

namespace kyt::llx::testing {
namespace {

// The executor's trace events would drown the test output.
const bool kQuiet = [] {
  // The initialiser runs for this side effect on the process-wide level; the bool only gives it
  // something to initialise.
  logger::SetGlobalLevel(logger::Level::kWarn);
  return true;
}();

}  // namespace

ResultCallback Reports::Callback() {
  // The callback holds a bare pointer to this object, so the Reports must outlive every run that
  // was given it.
  return [this](const types::RawResult& r) {
    std::lock_guard g(mu_);
    all_.push_back(r);
  };
}

// Copies under the lock, so the caller can walk the result while other threads still report.
std::vector<types::RawResult> Reports::All() const {
  std::lock_guard g(mu_);
  return all_;
}

std::vector<types::RawResult> Reports::Of(const std::string& checksum) const {
  std::lock_guard g(mu_);
  std::vector<types::RawResult> out;
  for (const auto& r : all_) {
    if (r.CodeID == checksum) out.push_back(r);
  }
  return out;
}

std::vector<types::RawResult> CodeRun::ReportsOf(uint64_t ref) const {
  auto it = code->Checksums.find(ref);
  // A ref without a checksum looks the same as one that was never reported: an empty list.
  if (it == code->Checksums.end()) return {};
  return reports->Of(it->second);
}

types::RawDataPtr CodeRun::Value(uint64_t ref) const {
  auto r = ReportsOf(ref);
  return r.empty() ? nullptr : r.back().Data;
}

Step::Step(const CodeBuilder& b, std::shared_ptr<FakeRuntime> runtime) {
  StartQueryLibrary();
  // Works on a copy, because the entry point may be added to it below.
  std::shared_ptr<CodeV2> code = b.Build()->CloneVT();
  Block& first = *code->Blocks[0];
  if (first.Entrypoints.empty() && first.Datapoints.empty() && !first.Chunks.empty()) {
    // Chunk numbers in refs start at 1, so the size is the last chunk's number: three chunks give
    // MakeRef(1, 3).
    first.Entrypoints.push_back(MakeRef(1, static_cast<uint32_t>(first.Chunks.size())));
  }
  code_ = std::move(code);
  runtime_ = runtime ? std::move(runtime) : std::make_shared<FakeRuntime>();
  reports_ = std::make_shared<Reports>();
  executor_ = std::make_unique<KYTExecutorV2>("step", runtime_, code_);
  auto block = executor_->_newBlockExecutor(MakeRef(1, 0), reports_->Callback(), nullptr);
  if (!block) throw kyt::Panic("cannot make the block run: " + block.error().Message());
  block_ = *block;
  executor_->addBlockExecutor(block_);
}

void Step::Computed(uint64_t ref, types::RawDataPtr v) {
  block_->cache().Store(ref, {std::move(v), false});
}

Outcome Step::Call(ChunkHandlerFuncV2 handler, const types::RawDataPtr& bound, uint64_t ref) {
  return handler(*block_, bound, *ChunkOf(*code_, ref), ref);
}

std::optional<StepCache> CodeRun::Cached(uint64_t ref) const {
  auto runs = executor->blockExecutors();
  if (runs.empty()) return std::nullopt;
  return runs[0]->cache().Load(ref);
}

Outcome CallBuiltin(const types::RawDataPtr& bound, const std::string& key,
                    const std::vector<Arg>& args) {
  StartQueryLibrary();
  // A failed lookup returns here, before any code or block run is made.
  auto entry = OperatorTable().Lookup(bound->Type, key);
  if (!entry) return Outcome::Fail(entry.error());
  CodeBuilder b;
  // The binding is 0 because the bound value goes straight to the handler in Call below.
  uint64_t call = b.Call(0, key, args);
  Step s(b);
  return s.Call((*entry)->f, bound, call);
}

namespace {

CodeRun runCode(const CodeBuilder& b, std::shared_ptr<FakeRuntime> runtime,
                std::shared_ptr<const Props> props, bool keepRuns) {
  (void)kQuiet;
  StartQueryLibrary();
  CodeRun run;
  run.code = b.Build();
  run.runtime = runtime ? std::move(runtime) : std::make_shared<FakeRuntime>();
  run.reports = std::make_shared<Reports>();
  run.executor = std::make_unique<KYTExecutorV2>("test", run.runtime, run.code, std::move(props));
  // Has to come before Run, which is when the block runs are made.
  if (keepRuns) run.executor->KeepBlockRuns();
  run.status = run.executor->Run(run.reports->Callback());
  return run;
}

}  // namespace

CodeRun RunCode(const CodeBuilder& b, std::shared_ptr<FakeRuntime> runtime,
                std::shared_ptr<const Props> props) {
  return runCode(b, std::move(runtime), std::move(props), false);
}

CodeRun RunCodeKeepingRuns(const CodeBuilder& b, std::shared_ptr<FakeRuntime> runtime) {
  return runCode(b, std::move(runtime), nullptr, true);
}

ArbitraryRun RunArbitraryCode(std::string_view bytes) {
  StartQueryLibrary();
  ArbitraryRun out;
  auto code = std::make_shared<CodeV2>();
  if (!code->UnmarshalVT(bytes)) return out;
  out.decoded = true;
  auto runtime = std::make_shared<FakeRuntime>();
  runtime->Resource("r", {{"f", types::Int}, {"list", types::Array(types::Int)}});
  runtime->AnswerAtOnce("r", "f", types::HostValue(int64_t{1}));
  auto reports = std::make_shared<Reports>();
  // Only kyt::Panic counts as a stop; other exceptions reach the caller. Reports that arrived
  // before the panic are still copied out below.
  try {
    KYTExecutorV2 e("fuzz", runtime, code);
    e.LimitBlockRuns(200);
    (void)e.Run(reports->Callback());
  } catch (const kyt::Panic&) {
    out.stopped = true;
  }
  out.reports = reports->All();
  return out;
}

}  // namespace kyt::llx::testing
