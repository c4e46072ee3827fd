/*
 * Measures how many unary gRPC calls per second complete while a fixed number is kept in flight.
 * Each Slot carries one call, and its address is the tag with which the completion queue hands it
 * back. The thread that receives the tag checks the reply and starts the next call in the same
 * slot. Once the time is up, a stop flag makes each slot retire at its next completion, and the
 * threads end when none is left.
 */
#include "tools/host/bench/async_load.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

namespace kyt::bench {
namespace {

using Clock = std::chrono::steady_clock;

// One call kept going: when it completes, the next one starts in its place.
struct Slot {
  // Both pointers are borrowed and stay the same for the whole run; the members below are used
  // anew by each call.
  grpc::GenericStub* stub = nullptr;
  grpc::CompletionQueue* cq = nullptr;
  // A ClientContext serves one call only, so each start makes a new one.
  std::unique_ptr<grpc::ClientContext> ctx;
  std::unique_ptr<grpc::ClientAsyncResponseReader<grpc::ByteBuffer>> rpc;
  grpc::ByteBuffer reply;
  grpc::Status status;
};

}  // namespace

Result<AsyncLoadResult> RunAsyncLoad(const std::vector<std::shared_ptr<grpc::Channel>>& channels,
                                     const std::string& method, const std::string& request,
                                     int in_flight, int threads, std::chrono::seconds duration) {
  if (channels.empty() || in_flight < 1 || threads < 1) return Fail("nothing to load");
  grpc::Slice slice(request.data(), request.size());
  const grpc::ByteBuffer body(&slice, 1);
  std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
  for (const auto& ch : channels) stubs.push_back(std::make_unique<grpc::GenericStub>(ch));
  std::vector<std::unique_ptr<grpc::CompletionQueue>> cqs;
  for (int i = 0; i < threads; ++i) cqs.push_back(std::make_unique<grpc::CompletionQueue>());
  // Sized once and never grown: the slots' addresses are the tags, and gRPC writes into their
  // reply and status.
  std::vector<Slot> slots(static_cast<size_t>(in_flight));

  auto start = [&](Slot& s) {
    s.ctx = std::make_unique<grpc::ClientContext>();
    // The deadline also bounds the drain at the end: a call that gets no answer completes with an
    // error, and its slot can retire.
    s.ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    s.rpc = s.stub->PrepareUnaryCall(s.ctx.get(), method, body, s.cq);
    s.rpc->StartCall();
    s.rpc->Finish(&s.reply, &s.status, &s);
  };
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, failures{0};
  std::atomic<size_t> size{0};  // of the first reply
  std::atomic<int> left{in_flight};
  // With 2 channels and 3 queues, slot 5 uses channel 1 and queue 2.
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i].stub = stubs[i % stubs.size()].get();
    slots[i].cq = cqs[i % cqs.size()].get();
  }
  auto t0 = Clock::now();
  for (auto& s : slots) start(s);
  std::vector<std::thread> pool;
  for (auto& cq : cqs) {
    pool.emplace_back([&, q = cq.get()] {
      void* tag = nullptr;
      bool ok = false;
      // `left` covers the slots of all queues. The 100 ms limit lets a thread whose own queue has
      // gone quiet look at it again.
      while (left > 0) {
        auto got = q->AsyncNext(&tag, &ok,
                                std::chrono::system_clock::now() + std::chrono::milliseconds(100));
        if (got != grpc::CompletionQueue::GOT_EVENT) continue;
        auto& s = *static_cast<Slot*>(tag);
        size_t n = s.reply.Length();
        size_t first = 0;
        // The first good reply stores its size. After that the exchange fails and loads the stored
        // size into `first`: with 512 stored, a reply of 512 passes and one of 90 counts as a
        // failure.
        if (!ok || !s.status.ok() || (!size.compare_exchange_strong(first, n) && first != n)) {
          ++failures;
        }
        ++calls;
        if (stop) {
          --left;
        } else {
          start(s);
        }
      }
    });
  }
  std::this_thread::sleep_for(duration);
  // Counted up to here: the calls still in flight then only drain.
  long counted = calls;
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  for (auto& th : pool) th.join();
  // A completion queue must be shut down and drained before it is destroyed. The threads have
  // taken every call's tag by now, so Next soon returns false.
  for (auto& cq : cqs) {
    cq->Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq->Next(&tag, &ok)) {
    }
  }
  // Failures during the drain count too, although those calls are not in the rate.
  if (failures > 0)
    return Fail(fmt::format("{} of {} calls failed", failures.load(), calls.load()));
  return AsyncLoadResult{static_cast<double>(counted) / took, counted};
}

}  // namespace kyt::bench
