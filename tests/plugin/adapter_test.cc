// The provider service behind the gRPC adapter, driven by the host's side of the adapter over
// real gRPC on Unix sockets, with the callback dialled back through a broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <grpcpp/client_context.h>

#include "goplugin/status_message.h"
#include "logger/logger.h"
#include "plugin/grpc_adapter.h"
#include "plugin/sanitize.h"
#include "plugin/testing/fixture.h"
#include "plugin/testing/local_broker.h"
#include "types/primitive.h"
#include "utils/cancel.h"

namespace kyt::plugin {
namespace {

using namespace kyt::plugin::testing;

struct Captured : logger::Writer {
  std::mutex mu;
  std::string text;
  kyt::Result<size_t> Write(std::string_view b) override {
    std::lock_guard lock(mu);
    text.append(b);
    return b.size();
  }
};

// `n` two-byte characters, which the status header carries as six bytes each.
std::string Accents(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "\xc3\xa9";
  return out;
}

// A provider whose calls misbehave on request.
class Misbehaving : public TestProvider {
 public:
  Reply<pb::StoreRes> StoreData(pb::StoreReq& req) override {
    if (req.Connection == 1) throw kyt::Panic("boom");
    if (req.Connection == 2) throw std::out_of_range("index 3");
    if (req.Connection == 3) throw 42;
    return TestProvider::StoreData(req);
  }
  Reply<pb::DataRes> GetData(pb::DataReq& req) override {
    if (req.Resource == "utf8") {
      auto r = std::make_unique<pb::DataRes>();
      r->Error =
          "a\xff"
          "b\xe2\x82"
          "c \xe2\x82\xac \xef\xbf\xbd";
      return r;
    }
    if (req.Resource == "long-error") {
      auto r = std::make_unique<pb::DataRes>();
      r->Error = "\xff" + Accents(1 << 20);
      return r;
    }
    if (req.Resource == "long-fail") return kyt::Fail(Accents(1 << 20));
    if (req.Resource == "null") return std::unique_ptr<pb::DataRes>();
    if (req.Resource == "fail") return kyt::Fail("failed on purpose");
    return TestProvider::GetData(req);
  }
};

// "now" is answered without waiting; "wait" waits until released or until its call is given up.
class Waiting : public TestProvider {
 public:
  std::optional<Reply<pb::DataRes>> GetDataNow(pb::DataReq& req) override {
    if (req.Resource != "now") return std::nullopt;
    auto res = std::make_unique<pb::DataRes>();
    res->Data = types::StringPrimitive("at once");
    return Reply<pb::DataRes>(std::move(res));
  }
  Reply<pb::DataRes> GetData(pb::DataReq& req) override {
    if (req.Resource != "wait") return TestProvider::GetData(req);
    bool cancelled = false;
    kyt::CancelToken::Registration reg;
    kyt::CancelToken* token = kyt::CurrentCancelToken();
    if (token && token->Cancelled()) {
      std::lock_guard lock(mu);
      ++startedGivenUp;
    }
    if (token) {
      reg = token->OnCancel([this, &cancelled] {
        {
          std::lock_guard lock(mu);
          cancelled = true;
          ++cancels;
        }
        cv.notify_all();
      });
    }
    std::unique_lock lock(mu);
    ++started;
    seen.push_back(std::to_string(req.Connection) + "/" + req.ResourceId);
    ++waiting;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return released || cancelled; });
    --waiting;
    cv.notify_all();
    auto res = std::make_unique<pb::DataRes>();
    res->Data = types::StringPrimitive(cancelled ? "given up" : "waited");
    return res;
  }
  // Waits (bounded) until `n` calls wait, or `c` cancels were seen.
  bool WaitFor(int n, int c = 0) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting == n && cancels >= c; });
  }
  void Release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
  // For the host's side: one of its calls has its answer.
  void Answered() {
    {
      std::lock_guard lock(mu);
      ++answered;
    }
    cv.notify_all();
  }
  // Waits (bounded) until a call waits here, or the host has the answer of one: true for the
  // first.
  bool WaitForCallOrAnswer() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting > 0 || answered > 0; });
    return waiting > 0;
  }

  std::mutex mu;
  std::condition_variable cv;
  int started = 0;                // calls that reached the provider
  int startedGivenUp = 0;         // of those, calls known to be given up before they came
  std::vector<std::string> seen;  // connection/id of each, as they came
  int waiting = 0;
  int cancels = 0;
  int answered = 0;  // calls the host has the answer of
  bool released = false;
};

class AdapterTest : public ::testing::Test {
 protected:
  void Start(const std::shared_ptr<ProviderPlugin>& impl,
             std::shared_ptr<WorkerPool> pool = nullptr,
             size_t answerThreads = goplugin::QueuedServer::kDefaultAnswerThreads) {
    server = std::make_unique<GRPCServer>(impl, broker.Ops(), std::move(pool));
    path = SocketPath("provider");
    grpcServer = ServeOn(path, {server.get()}, answerThreads);
    ASSERT_TRUE(grpcServer);
    channel = DialPath(path);
    client = std::make_unique<GRPCClient>(broker.Ops(), channel);
  }
  void TearDown() override {
    client.reset();
    if (grpcServer) grpcServer->Stop(std::chrono::seconds(1));
  }
  pb::ConnectReq ConnectReq(uint32_t id = 0) {
    pb::ConnectReq req;
    req.Asset = std::make_unique<pb::Asset>();
    req.Asset->Connections.push_back(std::make_unique<pb::Config>());
    req.Asset->Connections[0]->Id = id;
    req.CallbackServer = 12345;  // overwritten by the host's adapter
    return req;
  }

  // A recording of item r1 with its id and size, as the host's callback hands it out.
  static void RecordItem(RecordingCallback& cb, int64_t size) {
    auto rec = std::make_shared<pb::ResourceData>();
    rec->Name = "test.item";
    rec->Id = "r1";
    rec->Fields["id"] = std::make_unique<llx::Result>();
    rec->Fields["id"]->Data = types::StringPrimitive("r1");
    rec->Fields["size"] = std::make_unique<llx::Result>();
    rec->Fields["size"]->Data = types::IntPrimitive(size);
    cb.records[CacheKey("test.item", "r1")] = rec;
  }
  // Reads the size of item r1 on the connection through the provider and checks it is `want`.
  void ExpectItemSize(uint32_t connection, int64_t want) {
    pb::DataReq field;
    field.Connection = connection;
    field.Resource = "test.item";
    field.ResourceId = "r1";
    field.Field = "size";
    auto got = client->GetData(field);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ((*got)->GetData().Type, "\x05");
    EXPECT_EQ((*got)->GetData().Value, types::IntPrimitive(want)->Value);
  }

  LocalBroker broker{std::chrono::milliseconds(300)};
  std::unique_ptr<GRPCServer> server;
  std::string path;
  std::unique_ptr<goplugin::QueuedServer> grpcServer;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<GRPCClient> client;
  std::shared_ptr<RecordingCallback> host = std::make_shared<RecordingCallback>();
};

TEST_F(AdapterTest, EveryCallEndToEnd) {
  auto provider = std::make_shared<TestProvider>();
  Start(provider);

  pb::ParseCLIReq cli;
  cli.Connector = "test";
  auto parsed = client->ParseCLI(cli);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  EXPECT_EQ((*parsed)->GetAsset().GetName(), "test");

  auto req = ConnectReq();
  auto conn = client->Connect(req, host);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_NE(req.CallbackServer, 12345u);
  EXPECT_EQ((*conn)->Id, 1u);
  EXPECT_EQ((*conn)->Name, "test");
  EXPECT_EQ((*conn)->GetAsset().Connections[0]->Id, 1u);
  EXPECT_EQ((*conn)->GetAsset().Connections[0]->Options.at("disable-delayed-discovery"), "true");

  pb::DataReq create;
  create.Connection = 1;
  create.Resource = "test.item";
  create.Args["id"] = types::StringPrimitive("a");
  auto ref = client->GetData(create);
  ASSERT_TRUE(ref.has_value()) << ref.error().Message();
  EXPECT_EQ((*ref)->GetData().Type, "\x1btest.item");
  EXPECT_EQ((*ref)->GetData().Value, "a");

  pb::DataReq field;
  field.Connection = 1;
  field.Resource = "test.item";
  field.ResourceId = "a";
  field.Field = "lazy";
  for (int i = 0; i < 3; ++i) {
    auto v = client->GetData(field);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)->GetData().Value, "a-lazy");
  }
  EXPECT_EQ(provider->counters.computes, 1);

  pb::StoreReq store;
  store.Connection = 1;
  store.Resources.push_back(std::make_unique<pb::ResourceData>());
  store.Resources[0]->Name = "test.item";
  store.Resources[0]->Id = "b";
  store.Resources[0]->Fields["x"] = std::make_unique<llx::Result>();
  store.Resources[0]->Fields["x"]->Data = types::IntPrimitive(3);
  ASSERT_TRUE(client->StoreData(store).has_value());
  field.ResourceId = "b";
  field.Field = "x";
  auto stored = client->GetData(field);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)->GetData().Type, "\x05");

  pb::HeartbeatReq hb;
  hb.Interval = 3'600'000'000'000;  // an hour: outlives the test
  EXPECT_TRUE(client->Heartbeat(hb).has_value());
  hb.Interval = 0;
  auto zero = client->Heartbeat(hb);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Message(),
            "rpc error: code = Unknown desc = heartbeat failed, requested interval is 0");

  auto mreq = ConnectReq();
  auto mock = client->MockConnect(mreq, host);
  ASSERT_FALSE(mock.has_value());
  EXPECT_EQ(mock.error().Message(),
            "rpc error: code = Unknown desc = mock connect not yet implemented");

  pb::DisconnectReq disc;
  disc.Connection = 1;
  EXPECT_TRUE(client->Disconnect(disc).has_value());
  field.Field = "lazy";
  auto gone = client->GetData(field);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "rpc error: code = Unknown desc = connection 1 not found");
  pb::ShutdownReq sd;
  EXPECT_TRUE(client->Shutdown(sd).has_value());
}

// Each connection's provider-side callback reaches the host callback it was connected with,
// whether that callback is shared with earlier connections or is another one.
TEST_F(AdapterTest, RecordingThroughDialledCallback) {
  auto provider = std::make_shared<TestProvider>();
  Start(provider);
  auto other = std::make_shared<RecordingCallback>();
  RecordItem(*host, 9);
  RecordItem(*other, 4);

  struct Case {
    const char* what;
    std::shared_ptr<RecordingCallback> callback;
    int64_t size;
  };
  const std::vector<Case> cases = {{"first connect", host, 9},
                                   {"same callback again", host, 9},
                                   {"another callback", other, 4},
                                   {"the first callback after another", host, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto req = ConnectReq();
    req.HasRecording = true;
    auto conn = client->Connect(req, c.callback);
    ASSERT_TRUE(conn.has_value()) << conn.error().Message();
    ExpectItemSize((*conn)->Id, c.size);
  }
}

// The host's client may go before its broker: the callback it served keeps answering the
// provider, held by the broker that serves it.
TEST_F(AdapterTest, CallbackOutlivesTheHostsClient) {
  Start(std::make_shared<TestProvider>());
  RecordItem(*host, 7);
  auto req = ConnectReq();
  req.HasRecording = true;
  auto conn = client->Connect(req, std::move(host));
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  client = std::make_unique<GRPCClient>(broker.Ops(), channel);
  ExpectItemSize((*conn)->Id, 7);
}

TEST_F(AdapterTest, PanicsBecomeStatus13AndOneLogLine) {
  auto captured = std::make_shared<Captured>();
  auto before = logger::Global();
  logger::SetGlobal(logger::NewConsoleWriter(captured, true));
  Start(std::make_shared<Misbehaving>());
  struct Case {
    uint32_t connection;
    const char* want;
  };
  for (const Case& c : {Case{1, "panic in provider StoreData: boom"},
                        Case{2, "panic in provider StoreData: index 3"},
                        Case{3, "panic in provider StoreData: unknown panic"}}) {
    pb::StoreReq req;
    req.Connection = c.connection;
    auto ctx = std::make_unique<grpc::ClientContext>();
    pb::StoreRes res;
    grpc::Status st = goplugin::CallUnary<pb::StoreReq, pb::StoreRes>(
        channel.get(), method::kStoreData, ctx.get(), req, &res);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message(), c.want);
  }
  logger::SetGlobal(before);
  std::lock_guard lock(captured->mu);
  size_t lines = 0, pos = 0;
  while ((pos = captured->text.find("recovered panic in provider", pos)) != std::string::npos)
    ++lines, ++pos;
  EXPECT_EQ(lines, 3u);
  EXPECT_NE(captured->text.find("method="), std::string::npos);
  EXPECT_NE(captured->text.find("panic="), std::string::npos);
  EXPECT_NE(captured->text.find("stack="), std::string::npos);
  // Still serving.
  pb::HeartbeatReq hb;
  hb.Interval = 3'600'000'000'000;
  EXPECT_TRUE(client->Heartbeat(hb).has_value());
}

TEST_F(AdapterTest, DataReplies) {
  Start(std::make_shared<Misbehaving>());
  auto req = ConnectReq();
  ASSERT_TRUE(client->Connect(req, host).has_value());
  pb::DataReq d;
  d.Connection = 1;
  d.Resource = "utf8";
  auto clean = client->GetData(d);
  ASSERT_TRUE(clean.has_value());
  EXPECT_EQ((*clean)->Error, "abc \xe2\x82\xac \xef\xbf\xbd");
  // However long a field's error or a call's, the host gets a bounded, valid text: the field's
  // in the reply, the call's within the status header peers accept (grpcio's 8 KiB).
  d.Resource = "long-error";
  auto long_error = client->GetData(d);
  ASSERT_TRUE(long_error.has_value());
  EXPECT_EQ((*long_error)->Error, Accents((kFieldErrorMax - 3) / 2) + "\u2026");
  d.Resource = "long-fail";
  auto long_fail = client->GetData(d);
  ASSERT_FALSE(long_fail.has_value());
  const std::string desc = "rpc error: code = Unknown desc = ";
  EXPECT_EQ(long_fail.error().Message(),
            desc + Accents((goplugin::kStatusMessageMax - 9) / 6) + "\u2026");
  d.Resource = "null";
  auto empty = client->GetData(d);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->SizeVT(), 0u);
  d.Resource = "fail";
  auto failed = client->GetData(d);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "rpc error: code = Unknown desc = failed on purpose");
}

TEST_F(AdapterTest, UnservedCallbackNeverReachesProvider) {
  auto provider = std::make_shared<TestProvider>();
  Start(provider);
  auto req = ConnectReq();
  req.CallbackServer = 999;
  auto ctx = std::make_unique<grpc::ClientContext>();
  pb::ConnectRes res;
  grpc::Status st = goplugin::CallUnary<pb::ConnectReq, pb::ConnectRes>(
      channel.get(), method::kConnect, ctx.get(), req, &res);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.error_message(), "timeout waiting for connection info of broker id 999");
  EXPECT_FALSE(provider->GetRuntime(1).has_value());
}

TEST_F(AdapterTest, MalformedRequestIsTheCallsError) {
  Start(std::make_shared<TestProvider>());
  // Bytes that no DataReq reader accepts: an end-group key.
  pb::HeartbeatRes bogus;
  bogus.unknownFields = "\x0c";
  auto ctx = std::make_unique<grpc::ClientContext>();
  pb::DataRes res;
  grpc::Status st = goplugin::CallUnary<pb::HeartbeatRes, pb::DataRes>(
      channel.get(), method::kGetData, ctx.get(), bogus, &res);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.error_message().find("proto: DataReq: wiretype end group for non-group"),
            std::string::npos)
      << st.error_message();
  pb::HeartbeatReq hb;
  hb.Interval = 3'600'000'000'000;
  EXPECT_TRUE(client->Heartbeat(hb).has_value());
}

TEST_F(AdapterTest, UnimplementedAnswersStatus12) {
  Start(std::make_shared<UnimplementedProviderPlugin>());
  struct Case {
    const char* name;
    std::function<kyt::Error()> call;
  };
  auto err = [](auto r) { return r.error(); };
  pb::ConnectReq c1 = ConnectReq(), c2 = ConnectReq();
  pb::DisconnectReq dr;
  pb::DataReq gd;
  pb::HeartbeatReq hb;
  pb::ParseCLIReq pc;
  pb::ShutdownReq sd;
  pb::StoreReq st;
  for (const Case& c :
       std::vector<Case>{{"Heartbeat", [&] { return err(client->Heartbeat(hb)); }},
                         {"ParseCLI", [&] { return err(client->ParseCLI(pc)); }},
                         {"Connect", [&] { return err(client->Connect(c1, host)); }},
                         {"Disconnect", [&] { return err(client->Disconnect(dr)); }},
                         {"MockConnect", [&] { return err(client->MockConnect(c2, host)); }},
                         {"Shutdown", [&] { return err(client->Shutdown(sd)); }},
                         {"GetData", [&] { return err(client->GetData(gd)); }},
                         {"StoreData", [&] { return err(client->StoreData(st)); }}}) {
    kyt::Error e = c.call();
    ASSERT_NE(e.As<StatusError>(), nullptr);
    EXPECT_EQ(e.As<StatusError>()->Code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(
        e.Message(),
        fmt::format("rpc error: code = Unimplemented desc = method {} not implemented", c.name));
  }
}

grpc::Status CallData(grpc::Channel& channel, const std::string& resource, grpc::ClientContext& ctx,
                      pb::DataRes* res, uint32_t connection = 0, const std::string& id = "") {
  pb::DataReq req;
  req.Resource = resource;
  req.Connection = connection;
  req.ResourceId = id;
  return goplugin::CallUnary<pb::DataReq, pb::DataRes>(&channel, method::kGetData, &ctx, req, res);
}

// The host gives up on a call: it is answered at once, and the work behind it is told.
TEST_F(AdapterTest, GivenUpCallsEndAtOnce) {
  struct Case {
    const char* what;
    bool deadline;  // else the host cancels
    grpc::StatusCode code;
  };
  for (const Case& c : {Case{"deadline passes", true, grpc::StatusCode::DEADLINE_EXCEEDED},
                        Case{"host cancels", false, grpc::StatusCode::CANCELLED}}) {
    SCOPED_TRACE(c.what);
    // The deadline is to pass while the provider has the call. Where it passed before the call
    // got there (a busy machine), the call rightly never ran: that round is run again with a
    // longer one.
    std::chrono::milliseconds deadline(300);
    for (int round = 1;; ++round, deadline *= 2) {
      SCOPED_TRACE(round);
      auto provider = std::make_shared<Waiting>();
      Start(provider);
      grpc::ClientContext ctx;
      if (c.deadline) ctx.set_deadline(std::chrono::system_clock::now() + deadline);
      pb::DataRes res;
      auto start = std::chrono::steady_clock::now();
      auto call = std::async(std::launch::async, [&] {
        grpc::Status st = CallData(*channel, "wait", ctx, &res);
        provider->Answered();
        return st;
      });
      bool reached = provider->WaitForCallOrAnswer();
      if (!reached && c.deadline && round < 6) {
        grpc::Status st = call.get();
        EXPECT_EQ(st.error_code(), c.code) << st.error_message();
        TearDown();
        continue;
      }
      ASSERT_TRUE(reached);
      if (!c.deadline) ctx.TryCancel();
      grpc::Status st = call.get();
      EXPECT_EQ(st.error_code(), c.code) << st.error_message();
      EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + std::chrono::seconds(3));
      EXPECT_TRUE(provider->WaitFor(0, 1));  // the work saw its call given up and ended
      TearDown();
      break;
    }
  }
}

// With one worker busy waiting, answers that need no waiting still flow, and waiting calls
// queue for the worker instead of taking threads of their own.
TEST_F(AdapterTest, WaitingCallsQueueOnTheBoundedPool) {
  auto provider = std::make_shared<Waiting>();
  auto pool = std::make_shared<WorkerPool>(1);
  Start(provider, pool);
  std::vector<std::future<grpc::Status>> waits;
  std::vector<std::unique_ptr<grpc::ClientContext>> ctxs;
  std::vector<pb::DataRes> replies(3);
  // Every context exists before the first call reads the list.
  for (int i = 0; i < 3; ++i) {
    ctxs.push_back(std::make_unique<grpc::ClientContext>());
    ctxs.back()->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  }
  for (int i = 0; i < 3; ++i) {
    waits.push_back(std::async(
        std::launch::async, [&, i] { return CallData(*channel, "wait", *ctxs[i], &replies[i]); }));
  }
  ASSERT_TRUE(provider->WaitFor(1));
  for (int i = 0; i < 20; ++i) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    pb::DataRes res;
    grpc::Status st = CallData(*channel, "now", ctx, &res);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(res.GetData().Value, "at once");
  }
  pb::HeartbeatReq hb;
  hb.Interval = 3'600'000'000'000;
  EXPECT_TRUE(client->Heartbeat(hb).has_value());
  EXPECT_EQ(pool->Threads(), 1u);
  {
    std::lock_guard lock(provider->mu);
    EXPECT_EQ(provider->waiting, 1);
  }
  provider->Release();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    grpc::Status st = waits[i].get();
    EXPECT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(replies[i].GetData().Value, "waited");
  }
}

// A call whose deadline passes while it waits for the one busy worker is answered at once, and
// the worker skips it: the provider never sees it.
TEST_F(AdapterTest, CallGivenUpWhileQueuedNeverRuns) {
  // The provider learns of the give-up from gRPC some time after the host, with no order against
  // the host's later calls. Where it learned only after the call's turn came, the call rightly ran
  // and that round is run again; a call run once it was known given up fails at once.
  for (int round = 1;; ++round) {
    SCOPED_TRACE(round);
    auto provider = std::make_shared<Waiting>();
    auto pool = std::make_shared<WorkerPool>(1);
    // One thread takes every data call in turn, which makes the probe below likely to come after.
    Start(provider, pool, 1);
    grpc::ClientContext busyCtx, queuedCtx, afterCtx;
    busyCtx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    pb::DataRes busyRes, queuedRes, afterRes;
    auto busy = std::async(std::launch::async, [&] {
      return CallData(*channel, "wait", busyCtx, &busyRes, 0, "busy");
    });
    ASSERT_TRUE(provider->WaitFor(1));
    queuedCtx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    grpc::Status queued = CallData(*channel, "wait", queuedCtx, &queuedRes, 0, "queued");
    EXPECT_EQ(queued.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << queued.error_message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    grpc::ClientContext probeCtx;
    probeCtx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    pb::DataRes probeRes;
    ASSERT_TRUE(CallData(*channel, "now", probeCtx, &probeRes).ok());

    provider->Release();
    EXPECT_TRUE(busy.get().ok());
    // Queued behind the given-up call: once it is answered, the worker has passed the other one.
    afterCtx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    grpc::Status after = CallData(*channel, "wait", afterCtx, &afterRes, 0, "after");
    ASSERT_TRUE(after.ok()) << after.error_message();
    EXPECT_EQ(afterRes.GetData().Value, "waited");
    {
      std::lock_guard lock(provider->mu);
      EXPECT_EQ(provider->startedGivenUp, 0);
      bool ran = std::count(provider->seen.begin(), provider->seen.end(), "0/queued") > 0;
      if (!ran || round >= 5) {
        EXPECT_EQ(provider->seen, (std::vector<std::string>{"0/busy", "0/after"}));
        break;
      }
    }
    TearDown();
  }
}

// Calls of one connection that wait take only the few workers of its lane; the others wait
// without one, and one given up there is answered at once and never reaches the provider. Another
// connection's call runs at once.
TEST_F(AdapterTest, AConnectionsWaitingCallsTakeOnlyItsLanesWorkers) {
  auto provider = std::make_shared<Waiting>();
  auto pool = std::make_shared<WorkerPool>(8);
  Start(provider, pool);
  constexpr int kCalls = 6;
  constexpr int kGivenUp = 3;  // cancelled by the host while it waits in the lane
  constexpr int kLane = static_cast<int>(WorkerPool::kDefaultCallsPerLane);
  std::vector<std::unique_ptr<grpc::ClientContext>> ctxs;
  std::vector<pb::DataRes> replies(kCalls);
  for (int i = 0; i < kCalls; ++i) ctxs.push_back(std::make_unique<grpc::ClientContext>());
  auto waitingInLanes = [&](size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pool->WaitingInLanes() != n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pool->WaitingInLanes() == n;
  };
  std::vector<std::future<grpc::Status>> waits;
  for (int i = 0; i < kCalls; ++i) {
    ctxs[i]->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    waits.push_back(std::async(std::launch::async, [&, i] {
      return CallData(*channel, "wait", *ctxs[i], &replies[i], 1, std::to_string(i));
    }));
    // In before the next one comes: the first ones reach the provider, the others their lane.
    if (i < kLane) {
      ASSERT_TRUE(provider->WaitFor(i + 1));
    } else {
      ASSERT_TRUE(waitingInLanes(i - kLane + 1));
    }
  }
  EXPECT_EQ(pool->Threads(), static_cast<size_t>(kLane));

  grpc::ClientContext otherCtx;
  otherCtx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  pb::DataRes otherRes;
  auto other = std::async(std::launch::async,
                          [&] { return CallData(*channel, "wait", otherCtx, &otherRes, 2, "x"); });
  ASSERT_TRUE(provider->WaitFor(kLane + 1));

  auto start = std::chrono::steady_clock::now();
  ctxs[kGivenUp]->TryCancel();
  grpc::Status givenUp = waits[kGivenUp].get();
  EXPECT_EQ(givenUp.error_code(), grpc::StatusCode::CANCELLED) << givenUp.error_message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The provider's end of the call learns of it a moment later.
  EXPECT_TRUE(waitingInLanes(kCalls - kLane - 1));

  provider->Release();
  EXPECT_TRUE(other.get().ok());
  for (int i = 0; i < kCalls; ++i) {
    if (i == kGivenUp) continue;
    SCOPED_TRACE(i);
    grpc::Status st = waits[i].get();
    EXPECT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(replies[i].GetData().Value, "waited");
  }
  std::lock_guard lock(provider->mu);
  std::vector<std::string> seen = provider->seen;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"1/0", "1/1", "1/2", "1/4", "1/5", "2/x"}));
}

TEST(Sanitize, Utf8Table) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c :
       {Case{"a\xff"
             "b",
             "ab"},
        Case{"\xe2\x82"
             "x",
             "x"},
        Case{"\xc0\xaf", ""}, Case{"\xed\xa0\x80z", "z"}, Case{"\xf4\x90\x80\x80", ""},
        Case{"h\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd", "h\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        Case{"", ""}}) {
    EXPECT_EQ(sanitizeUtf8(c.in), c.want);
  }
}

}  // namespace
}  // namespace kyt::plugin
