// Async unary calls on a server's call queues, the main one and the answer queue with its several
// threads, against a real gRPC client on a Unix socket: answers on a queue's thread and from
// others, calls the host gives up on or walks away from, answers that come too late or never, and
// a server stopped with calls in flight.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/security/credentials.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "goplugin/call_queue.h"
#include "goplugin/service.h"
#include "goplugin/testing.kyt.h"
#include "goplugin/testing/queued_test_server.h"
#include "utils/cancel.h"
#include "utils/test_slowdown.h"

namespace kyt::goplugin {
namespace {

using namespace std::chrono_literals;
using test::Scaled;
using testing::EchoReply;
using testing::EchoRequest;

constexpr char kNow[] = "/kyt.goplugin.testing.Test/Now";
constexpr char kLater[] = "/kyt.goplugin.testing.Test/Later";
constexpr char kDrop[] = "/kyt.goplugin.testing.Test/Drop";
constexpr char kHold[] = "/kyt.goplugin.testing.Test/Hold";

std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The answers of Later, kept until the test answers them, with the cancels their tokens saw.
class Holder {
 public:
  struct Entry {
    std::string text;
    UnaryAnswer<EchoReply> answer;
    kyt::CancelToken::Registration reg;  // before the answer's token goes
  };

  // On the queue's thread.
  void Add(std::string text, UnaryAnswer<EchoReply> answer) {
    auto e = std::make_unique<Entry>(Entry{std::move(text), std::move(answer), {}});
    e->reg = e->answer.Token().OnCancel([this] {
      {
        std::lock_guard lock(mu_);
        ++cancels_;
      }
      cv_.notify_all();
    });
    {
      std::lock_guard lock(mu_);
      held_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  // The next held call; null when none came within `limit`.
  std::unique_ptr<Entry> Take(std::chrono::milliseconds limit = Scaled(5000ms)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return !held_.empty() || closed_; })) return nullptr;
    if (held_.empty()) return nullptr;
    auto e = std::move(held_.front());
    held_.pop_front();
    return e;
  }
  bool WaitCancels(int n, std::chrono::milliseconds limit = Scaled(5000ms)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return cancels_ >= n; });
  }
  // Take returns at once from here on.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Entry>> held_;
  int cancels_ = 0;
  bool closed_ = false;
};

// Now answers on the queue's thread with the thread's name; Later leaves its answer to the test;
// Drop lets its answer go unanswered. All on the queues `where` names.
struct AsyncEcho {
  MethodTable table;
  Holder holder;
  explicit AsyncEcho(Queues where) {
    table.AddAsyncUnary<EchoRequest, EchoReply>(
        kNow,
        [](EchoRequest& req, UnaryAnswer<EchoReply> answer) {
          EchoReply reply;
          reply.Text = req.Text + "@" + ThreadName();
          answer.Finish(grpc::Status::OK, std::move(reply));
        },
        where);
    table.AddAsyncUnary<EchoRequest, EchoReply>(
        kLater,
        [this](EchoRequest& req, UnaryAnswer<EchoReply> answer) {
          holder.Add(std::move(req.Text), std::move(answer));
        },
        where);
    table.AddAsyncUnary<EchoRequest, EchoReply>(
        kDrop, [](EchoRequest&, UnaryAnswer<EchoReply>) {}, where);
  }
};

grpc::Status Call(grpc::Channel& channel, const char* path, const std::string& text,
                  EchoReply* reply, grpc::ClientContext* ctx = nullptr) {
  grpc::ClientContext own;
  if (ctx == nullptr) {
    own.set_deadline(std::chrono::system_clock::now() + Scaled(5s));
    ctx = &own;
  }
  EchoRequest req;
  req.Text = text;
  return CallUnary(&channel, path, ctx, req, reply);
}

class AsyncUnaryTest : public ::testing::TestWithParam<Queues> {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.Start({&echo.table})); }
  void TearDown() override {
    echo.holder.Close();
    peer.ExpectStops(Scaled(1000ms));
  }

  AsyncEcho echo{GetParam()};  // outlives the server
  testing::QueuedTestServer peer;
};

INSTANTIATE_TEST_SUITE_P(Queues, AsyncUnaryTest, ::testing::Values(Queues::kMain, Queues::kAnswer),
                         [](const auto& info) {
                           return info.param == Queues::kMain ? "Main" : "Answer";
                         });

// 32 callers at once, half answered on the queue's thread and half from another one: every reply
// belongs to its request, and the queue's answers all come from its threads.
TEST_P(AsyncUnaryTest, ManyCallsAtOnce) {
  constexpr int kCallers = 32, kCalls = 40;
  std::thread answering([&] {
    while (auto e = echo.holder.Take()) {
      EchoReply reply;
      reply.Text = "later: " + e->text;
      EXPECT_TRUE(e->answer.Finish(grpc::Status::OK, std::move(reply)));
    }
  });
  std::mutex mu;
  std::set<std::string> queueThreads;
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kCalls; ++i) {
        std::string text = std::to_string(c) + "/" + std::to_string(i);
        bool now = (c + i) % 2 == 0;
        EchoReply reply;
        grpc::Status st = Call(*peer.channel, now ? kNow : kLater, text, &reply);
        if (!st.ok()) {
          ++failures;
          continue;
        }
        if (now) {
          auto at = reply.Text.find('@');
          if (at == std::string::npos || reply.Text.substr(0, at) != text) ++failures;
          std::lock_guard lock(mu);
          queueThreads.insert(reply.Text.substr(at == std::string::npos ? 0 : at + 1));
        } else if (reply.Text != "later: " + text) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  echo.holder.Close();
  answering.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(queueThreads,
            std::set<std::string>{GetParam() == Queues::kMain ? "plugin-cq" : "plugin-answer"});
}

// The host gives up on a call whose answer is still to come: the call ends at once with the
// host's status, the token is cancelled, and the late answer is dropped.
TEST_P(AsyncUnaryTest, GivenUpCallsEndAtOnceAndLateAnswersAreDropped) {
  struct Case {
    const char* what;
    bool deadline;  // else the host cancels
    grpc::StatusCode code;
  };
  int cancels = 0;
  for (const Case& c : {Case{"deadline passes", true, grpc::StatusCode::DEADLINE_EXCEEDED},
                        Case{"host cancels", false, grpc::StatusCode::CANCELLED}}) {
    SCOPED_TRACE(c.what);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + (c.deadline ? 300ms : Scaled(10s)));
    EchoReply reply;
    auto call = std::async(std::launch::async,
                           [&] { return Call(*peer.channel, kLater, "x", &reply, &ctx); });
    auto held = echo.holder.Take();
    ASSERT_TRUE(held);
    if (!c.deadline) ctx.TryCancel();
    ASSERT_EQ(call.wait_for(Scaled(3s)), std::future_status::ready);
    EXPECT_EQ(call.get().error_code(), c.code);
    EXPECT_TRUE(echo.holder.WaitCancels(++cancels));
    EXPECT_TRUE(held->answer.Token().Cancelled());
    EchoReply late;
    late.Text = "too late";
    EXPECT_FALSE(held->answer.Finish(grpc::Status::OK, std::move(late)));
  }
  EchoReply reply;
  EXPECT_TRUE(Call(*peer.channel, kNow, "still", &reply).ok());
}

// The host's connection goes away under a call: the call is given up like a cancelled one.
TEST_P(AsyncUnaryTest, HostGoneBeforeTheAnswer) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, peer.path.c_str(), peer.path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int mine = ::dup(fd);  // gRPC owns `fd`; this one breaks the connection under it
  auto gone = grpc::CreateInsecureChannelFromFd("gone", fd);
  EchoReply reply;
  auto call = std::async(std::launch::async, [&] { return Call(*gone, kLater, "x", &reply); });
  auto held = echo.holder.Take();
  ASSERT_TRUE(held);
  ::shutdown(mine, SHUT_RDWR);
  ::close(mine);
  EXPECT_FALSE(call.get().ok());
  EXPECT_TRUE(echo.holder.WaitCancels(1));
  EXPECT_FALSE(held->answer.Finish(grpc::Status::OK));
  EXPECT_TRUE(Call(*peer.channel, kNow, "still", &reply).ok());
}

TEST_P(AsyncUnaryTest, AnswerDroppedUnansweredIsStatus13) {
  EchoReply reply;
  grpc::Status st = Call(*peer.channel, kDrop, "x", &reply);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(st.error_message(), "call ended without an answer");
}

// Stop with calls waiting for their answers and callers still calling: it ends within the grace
// and its drain, every caller ends, and answers given after the stop are dropped.
TEST_P(AsyncUnaryTest, StopWithCallsInFlight) {
  constexpr int kHeld = 4;
  std::vector<std::future<grpc::Status>> waiting;
  for (int i = 0; i < kHeld; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] {
      EchoReply r;
      return Call(*peer.channel, kLater, "held", &r);
    }));
  }
  std::vector<std::unique_ptr<Holder::Entry>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(echo.holder.Take());
    ASSERT_TRUE(held.back());
  }
  std::atomic<bool> stopped{false};
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  std::vector<std::thread> callers;
  for (int c = 0; c < 8; ++c) {
    callers.emplace_back([&] {
      // Calls until the server is gone; each is bounded by its deadline.
      while (true) {
        EchoReply r;
        grpc::Status st = Call(*peer.channel, kNow, "busy", &r);
        {
          std::lock_guard lock(mu);
          ++calls;
        }
        cv.notify_all();
        if (!st.ok() && stopped) return;
      }
    });
  }
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, Scaled(5s), [&] { return calls >= 100; }));
  }

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer.server->Stop(100ms));
  stopped = true;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms + QueuedServer::kDrainLimit + Scaled(1s));
  for (auto& t : callers) t.join();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(Scaled(3s)), std::future_status::ready);
    EXPECT_FALSE(w.get().ok());
  }
  EXPECT_TRUE(echo.holder.WaitCancels(kHeld));
  for (auto& e : held) EXPECT_FALSE(e->answer.Finish(grpc::Status::OK));
}

// The answer queue takes calls on several threads at once, and apart from the main queue: with
// both of its threads held in handlers, the main queue still answers.
TEST(AnswerQueue, SeveralThreadsApartFromTheMainQueue) {
  constexpr int kThreads = 2;
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0;
  bool release = false;
  MethodTable table;
  table.AddAsyncUnary<EchoRequest, EchoReply>(
      kHold,
      [&](EchoRequest&, UnaryAnswer<EchoReply> answer) {
        // Only here, to show the threads: a real handler never waits.
        std::unique_lock lock(mu);
        ++holding;
        cv.notify_all();
        cv.wait_for(lock, Scaled(5s), [&] { return release; });
        lock.unlock();
        answer.Finish(grpc::Status::OK);
      },
      Queues::kAnswer);
  table.AddAsyncUnary<EchoRequest, EchoReply>(kNow, [](EchoRequest&, UnaryAnswer<EchoReply> a) {
    EchoReply reply;
    reply.Text = ThreadName();
    a.Finish(grpc::Status::OK, std::move(reply));
  });
  testing::QueuedTestServer peer;
  ASSERT_TRUE(peer.Start({&table}, kThreads));
  std::vector<std::future<grpc::Status>> held;
  for (int i = 0; i < kThreads; ++i) {
    held.push_back(std::async(std::launch::async, [&] {
      EchoReply r;
      return Call(*peer.channel, kHold, "x", &r);
    }));
  }
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, Scaled(5s), [&] { return holding == kThreads; }));
  }
  EchoReply reply;
  EXPECT_TRUE(Call(*peer.channel, kNow, "x", &reply).ok());
  EXPECT_EQ(reply.Text, "plugin-cq");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& h : held) EXPECT_TRUE(h.get().ok());
  peer.ExpectStops(Scaled(1000ms));
}

}  // namespace
}  // namespace kyt::goplugin
