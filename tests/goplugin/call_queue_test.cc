// The call queue's own bookkeeping of its call objects, with a real gRPC server and queue.
#include "goplugin/call_queue.h"

#include <gtest/gtest.h>

#include <grpcpp/server_builder.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/test_slowdown.h"

namespace kyt::goplugin {
namespace {

using namespace std::chrono_literals;
using test::Scaled;

// A worker that answered a call frees its call object, and with it closes the last one the queue
// had, while the server stops: the stop may not return, and the queue and its server go, while
// that worker is still inside the queue (here, in the idle hook that the last close runs).
TEST(CallQueue, StopWaitsForAnOutsideThreadClosingTheLastCall) {
  grpc::ServerBuilder builder;
  CallQueue queue(builder, "test-cq");
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  queue.Start({});
  auto call = std::make_unique<Open>(queue);  // a call answered from outside

  std::mutex mu;
  std::condition_variable cv;
  bool inHook = false, stopReturned = false, stopReturnedInHook = false;
  queue.WhenIdle([&] {
    std::unique_lock lock(mu);
    inHook = true;
    cv.notify_all();
    // Bounded: with the queue waiting for this thread the stop cannot return meanwhile.
    stopReturnedInHook = cv.wait_for(lock, 300ms, [&] { return stopReturned; });
  });
  std::thread worker([&] { call.reset(); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, Scaled(5s), [&] { return inHook; }));
  }
  server->Shutdown(std::chrono::system_clock::now());
  bool stopped = queue.Stop(Scaled(5s));
  {
    std::lock_guard lock(mu);
    stopReturned = true;
  }
  cv.notify_all();
  worker.join();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(stopReturnedInHook);
}

}  // namespace
}  // namespace kyt::goplugin
