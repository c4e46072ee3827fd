// Bidirectional streams on a server's call queue, against a real gRPC client on a Unix socket:
// messages both ways and from many threads in order, the host going away mid-stream, the server
// stopped while a write is stuck in flow control, writes racing the stream's end, and a stream
// that the server ends while a read is posted. Every call's state must end exactly once, and the
// server's Stop must find the queue drained.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "goplugin/async_stream.h"
#include "goplugin/call_queue.h"
#include "goplugin/service.h"
#include "goplugin/testing.kyt.h"
#include "goplugin/testing/queued_test_server.h"
#include "utils/test_slowdown.h"

namespace kyt::goplugin {
namespace {

using namespace std::chrono_literals;
using test::Scaled;
using testing::EchoReply;
using testing::EchoRequest;

constexpr char kChat[] = "/kyt.goplugin.testing.Test/Chat";

// One open stream as the test sees it: what waits to be sent, and how often its call ended.
struct Chat {
  std::shared_ptr<StreamHandle> handle;
  std::mutex mu;
  std::deque<std::string> outbox;
  bool bye = false;  // the host said "bye": the stream ends once the outbox is empty
  int ended = 0;

  // Queues `text`; false once the call has ended.
  bool Send(std::string text) {
    {
      std::lock_guard lock(mu);
      outbox.push_back(std::move(text));
    }
    return handle->Wake();
  }
};

// Every stream of the fixture's server, in the order they started.
class Chats {
 public:
  void Started(std::shared_ptr<Chat> c) {
    {
      std::lock_guard lock(mu_);
      started_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  void Ended(Chat& c) {
    {
      std::lock_guard lock(mu_);
      std::lock_guard chat(c.mu);
      ++c.ended;
    }
    cv_.notify_all();
  }
  std::shared_ptr<Chat> Await(size_t i) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, Scaled(5s), [&] { return started_.size() > i; })) return nullptr;
    return started_[i];
  }
  bool AwaitEnd(Chat& c) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, Scaled(5s), [&] {
      std::lock_guard chat(c.mu);
      return c.ended > 0;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Chat>> started_;
};

// Echoes each message read, sends what other threads queue, ends after "bye".
class ChatHooks final : public StreamHooks<EchoRequest, EchoReply> {
 public:
  explicit ChatHooks(Chats& chats) : chats_(chats) {}
  void Started(std::shared_ptr<StreamHandle> handle) override {
    chat_->handle = std::move(handle);
    chats_.Started(chat_);
  }
  void Received(EchoRequest& req) override {
    std::lock_guard lock(chat_->mu);
    if (req.Text == "bye") {
      chat_->bye = true;
      return;
    }
    chat_->outbox.push_back("echo: " + req.Text);
  }
  Next Pull(EchoReply* msg, grpc::Status* status) override {
    std::lock_guard lock(chat_->mu);
    if (chat_->outbox.empty()) {
      if (!chat_->bye) return Next::kIdle;
      *status = grpc::Status(grpc::StatusCode::OK, "");
      return Next::kFinish;
    }
    msg->Text = std::move(chat_->outbox.front());
    chat_->outbox.pop_front();
    return Next::kSend;
  }
  void Ended() override { chats_.Ended(*chat_); }

 private:
  Chats& chats_;
  std::shared_ptr<Chat> chat_ = std::make_shared<Chat>();
};

class AsyncStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.AddAsyncBidiStream<EchoRequest, EchoReply>(
        kChat, [this] { return std::make_unique<ChatHooks>(chats); });
    ASSERT_TRUE(peer.Start({&table}));
  }
  void TearDown() override {
    // Stop is true only once every call object of the queue is gone.
    peer.ExpectStops(Scaled(1000ms));
  }
  std::unique_ptr<grpc::ClientReaderWriter<EchoRequest, EchoReply>> Open(grpc::ClientContext& ctx) {
    ctx.set_deadline(std::chrono::system_clock::now() + Scaled(20s));
    return CallBidiStream<EchoRequest, EchoReply>(peer.channel.get(), kChat, &ctx);
  }
  static bool Write(grpc::ClientReaderWriter<EchoRequest, EchoReply>& s, std::string text) {
    EchoRequest req;
    req.Text = std::move(text);
    return s.Write(req);
  }

  Chats chats;
  MethodTable table;  // outlives the server
  testing::QueuedTestServer peer;
};

// The host's messages are echoed in order, and four threads' messages each arrive in their order,
// all on one stream; the end of the host's input ends the call with OK, once.
TEST_F(AsyncStreamTest, ManyMessagesBothWaysInOrder) {
  constexpr int kHost = 300, kThreads = 4, kEach = 300;
  grpc::ClientContext ctx;
  auto s = Open(ctx);
  ASSERT_TRUE(Write(*s, "first"));
  auto chat = chats.Await(0);
  ASSERT_TRUE(chat);

  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) chat->Send("t" + std::to_string(t) + ":" + std::to_string(i));
    });
  }
  std::thread host([&] {
    for (int i = 0; i < kHost; ++i) Write(*s, "h" + std::to_string(i));
  });

  int echoes = 0, firsts = 0;
  std::map<int, int> next;  // per thread, the index it must send next
  bool inOrder = true;
  EchoReply reply;
  while (s->Read(&reply)) {
    const std::string& t = reply.Text;
    if (t == "echo: first") {
      ++firsts;
    } else if (t.starts_with("echo: h")) {
      inOrder &= t == "echo: h" + std::to_string(echoes);
      ++echoes;
    } else {
      int thread = t[1] - '0';
      inOrder &= std::stoi(t.substr(3)) == next[thread]++;
    }
    reply = EchoReply();
    // The end of the host's input ends the stream: only once everything arrived.
    if (echoes == kHost && firsts == 1) {
      bool all = true;
      for (int i = 0; i < kThreads; ++i) all &= next[i] == kEach;
      if (all) break;
    }
  }
  host.join();
  for (auto& t : senders) t.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(echoes, kHost);
  EXPECT_EQ(firsts, 1);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(next[i], kEach) << "thread " << i;
  s->WritesDone();
  EXPECT_FALSE(s->Read(&reply));
  grpc::Status st = s->Finish();
  EXPECT_TRUE(st.ok()) << st.error_message();
  ASSERT_TRUE(chats.AwaitEnd(*chat));
  EXPECT_EQ(chat->ended, 1);
  EXPECT_FALSE(chat->Send("late"));  // nothing reaches a call that has ended
}

// However the host goes away, the stream's state ends once and later writes are refused.
TEST_F(AsyncStreamTest, HostGoneMidStream) {
  struct Case {
    const char* name;
    std::chrono::milliseconds deadline;
    bool cancel;
  };
  const Case cases[] = {
      {"cancelled", Scaled(20s), true},
      {"deadline passed", Scaled(500ms), false},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + c.deadline);
    auto s = CallBidiStream<EchoRequest, EchoReply>(peer.channel.get(), kChat, &ctx);
    ASSERT_TRUE(Write(*s, "x"));
    EchoReply reply;
    ASSERT_TRUE(s->Read(&reply));
    EXPECT_EQ(reply.Text, "echo: x");
    auto chat = chats.Await(n++);
    ASSERT_TRUE(chat);
    if (c.cancel) ctx.TryCancel();
    ASSERT_TRUE(chats.AwaitEnd(*chat));
    EXPECT_EQ(chat->ended, 1);
    EXPECT_FALSE(chat->Send("after"));
    (void)s->Finish();
  }
}

// A host that stops reading leaves a write stuck in flow control; stopping the server cancels
// the call, and the queue still drains.
TEST_F(AsyncStreamTest, StopWhileAWriteIsPending) {
  grpc::ClientContext ctx;
  auto s = Open(ctx);
  ASSERT_TRUE(Write(*s, "x"));
  auto chat = chats.Await(0);
  ASSERT_TRUE(chat);
  const std::string big(256 * 1024, 'b');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(chat->Send(big));  // far more than any window
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer.server->Stop(0ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, QueuedServer::kDrainLimit);
  EXPECT_EQ(chat->ended, 1);
  {
    std::lock_guard lock(chat->mu);
    EXPECT_FALSE(chat->outbox.empty());  // the stuck stream never sent it all
  }
  ctx.TryCancel();
  (void)s->Finish();
}

// Threads keep writing while the host cancels: each sees its writes refused soon after the end,
// and the call ends once.
TEST_F(AsyncStreamTest, WritesRacingTheStreamsEnd) {
  grpc::ClientContext ctx;
  auto s = Open(ctx);
  ASSERT_TRUE(Write(*s, "x"));
  auto chat = chats.Await(0);
  ASSERT_TRUE(chat);
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      const auto limit = std::chrono::steady_clock::now() + Scaled(10s);
      while (chat->Send("m") && std::chrono::steady_clock::now() < limit) {
      }
      ++refused;
    });
  }
  EchoReply reply;
  for (int i = 0; i < 50 && s->Read(&reply); ++i) {
  }
  ctx.TryCancel();
  for (auto& t : senders) t.join();
  EXPECT_EQ(refused.load(), 4);
  ASSERT_TRUE(chats.AwaitEnd(*chat));
  EXPECT_EQ(chat->ended, 1);
  (void)s->Finish();
}

// The server may end a stream while its read is posted: the host reads what was sent before,
// then the status.
TEST_F(AsyncStreamTest, ServerEndsTheStreamWhileAReadIsPosted) {
  grpc::ClientContext ctx;
  auto s = Open(ctx);
  ASSERT_TRUE(Write(*s, "a"));
  ASSERT_TRUE(Write(*s, "bye"));
  EchoReply reply;
  ASSERT_TRUE(s->Read(&reply));
  EXPECT_EQ(reply.Text, "echo: a");
  s->WritesDone();
  EXPECT_FALSE(s->Read(&reply));
  grpc::Status st = s->Finish();
  EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  auto chat = chats.Await(0);
  ASSERT_TRUE(chat);
  ASSERT_TRUE(chats.AwaitEnd(*chat));
  EXPECT_EQ(chat->ended, 1);
}

}  // namespace
}  // namespace kyt::goplugin
