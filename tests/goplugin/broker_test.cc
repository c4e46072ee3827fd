// Two brokers in one process, a host's and a plug-in's, joined by their stream over a real Unix
// socket: what each id reaches, and which ids share a server or a channel.
#include "goplugin/broker.h"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "goplugin/service.h"
#include "goplugin/testing.kyt.h"
#include "goplugin/unix_socket.h"

namespace kyt::goplugin {
namespace {

using testing::EchoReply;
using testing::EchoRequest;

constexpr char kEcho[] = "/kyt.goplugin.testing.Callback/Echo";

std::shared_ptr<MethodTable> EchoService(const std::string& who) {
  auto table = std::make_unique<MethodTable>();
  table->AddUnary<EchoRequest, EchoReply>(
      kEcho, [who](grpc::ServerContext*, const EchoRequest& req, EchoReply* res) {
        res->Text = who + ": " + req.Text;
        return grpc::Status::OK;
      });
  return table;
}

std::string Echo(grpc::Channel& channel, const std::string& text) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  EchoRequest req;
  req.Text = text;
  EchoReply res;
  grpc::Status st = CallUnary(&channel, kEcho, &ctx, req, &res);
  return st.ok() ? res.Text : "failed: " + st.error_message();
}

// Connections accepted on the socket at `path`, as the system lists them.
int AcceptedOn(const std::string& path) {
  std::ifstream in("/proc/net/unix");
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > path.size() && line.ends_with(" " + path)) ++n;
  }
  return n - 1;  // the listener itself
}

class BrokerPair : public ::testing::Test {
 protected:
  void SetUp() override {
    place.dir = ::testing::TempDir() + "/broker-pair-" + std::to_string(getpid());
    std::filesystem::create_directories(place.dir);
    host = std::make_unique<Broker>(nullptr, place);
    plugin = std::make_unique<Broker>(nullptr, place);
    auto served = UnixServer::Start(place, ServerCredentials(nullptr), {plugin->StreamService()});
    ASSERT_TRUE(served) << served.error().Message();
    stream = std::move(*served);
    auto channel = DialPeer("unix", stream->Path(), nullptr);
    ASSERT_TRUE(channel);
    host->RunClientStream(*channel);
  }
  void TearDown() override {
    if (host) host->Close();
    if (plugin) plugin->Close();
    if (stream) stream->Stop(std::chrono::milliseconds(500));
    std::filesystem::remove_all(place.dir);
  }
  // The sockets the host's broker serves, the stream's aside.
  std::vector<std::string> Served() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(place.dir)) {
      if (e.is_socket() && e.path() != stream->Path()) out.push_back(e.path().string());
    }
    return out;
  }

  SocketPlace place;
  std::unique_ptr<Broker> host, plugin;
  std::unique_ptr<UnixServer> stream;
};

TEST_F(BrokerPair, IdsOfOneServiceShareItsServerAndTheDialledChannel) {
  auto a = EchoService("a"), b = EchoService("b");
  auto serve = [&](const std::shared_ptr<MethodTable>& svc) {
    uint32_t id = host->NextId();
    EXPECT_TRUE(host->AcceptAndServe(id, {svc}));
    return id;
  };
  uint32_t a1 = serve(a), a2 = serve(a);
  auto aSockets = Served();
  ASSERT_EQ(aSockets.size(), 1u);  // one server for both ids
  uint32_t b1 = serve(b);
  EXPECT_EQ(Served().size(), 2u);

  auto ca1 = plugin->Dial(a1), ca2 = plugin->Dial(a2), cb1 = plugin->Dial(b1);
  ASSERT_TRUE(ca1 && ca2 && cb1);
  EXPECT_EQ(Echo(**ca1, "x"), "a: x");
  EXPECT_EQ(Echo(**ca2, "y"), "a: y");
  EXPECT_EQ(Echo(**cb1, "z"), "b: z");
  EXPECT_EQ(*ca1, *ca2);  // one channel for the ids announced at one address
  EXPECT_NE(*ca1, *cb1);
  EXPECT_EQ(AcceptedOn(aSockets[0]), 1);

  // Once nothing holds that channel, a later id of the same service still gets it: no new
  // connection per connect.
  ca1->reset();
  ca2->reset();
  uint32_t a3 = serve(a);
  auto ca3 = plugin->Dial(a3);
  ASSERT_TRUE(ca3);
  EXPECT_EQ(Echo(**ca3, "w"), "a: w");
  EXPECT_EQ(Served().size(), 2u);
  EXPECT_EQ(AcceptedOn(aSockets[0]), 1);
}

// A dial does not wait for its connection: the connect that asked goes on to its device
// meanwhile, and the first call through the channel waits for it. Here the announced peer takes
// the connection into its backlog and never answers, so the dial still returns and the call fails.
TEST_F(BrokerPair, DialReturnsBeforeTheConnectionAndTheCallWaitsForIt) {
  auto svc = EchoService("s");
  uint32_t id = host->NextId();
  ASSERT_TRUE(host->AcceptAndServe(id, {svc}));
  auto sockets = Served();
  ASSERT_EQ(sockets.size(), 1u);
  // A listener that never accepts takes the served socket's place.
  ASSERT_TRUE(std::filesystem::remove(sockets[0]));
  int mute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mute, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sockets[0].size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockets[0].c_str(), sockets[0].size() + 1);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(mute, 16), 0);

  auto channel = plugin->Dial(id, std::chrono::seconds(2));
  ASSERT_TRUE(channel) << channel.error().Message();
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  EchoRequest req;
  EchoReply res;
  grpc::Status st = CallUnary(channel->get(), kEcho, &ctx, req, &res);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << st.error_message();
  ::close(mute);
}

// A service already served is announced again without waiting and reaches the same server; one
// not served yet is left to AcceptAndServe, and nothing reaches the other side for it.
TEST_F(BrokerPair, AnnounceServedOnlyForAServerAlreadyRunning) {
  auto a = EchoService("a"), b = EchoService("b");
  uint32_t early = host->NextId();
  EXPECT_FALSE(host->AnnounceServed(early, {a}).has_value());
  EXPECT_TRUE(Served().empty());
  EXPECT_FALSE(plugin->Dial(early, std::chrono::milliseconds(200)));

  uint32_t first = host->NextId();
  ASSERT_TRUE(host->AcceptAndServe(first, {a}));
  uint32_t again = host->NextId();
  auto announced = host->AnnounceServed(again, {a});
  ASSERT_TRUE(announced.has_value());
  EXPECT_TRUE(*announced);
  EXPECT_FALSE(host->AnnounceServed(host->NextId(), {b}).has_value());  // another set
  auto c1 = plugin->Dial(first), c2 = plugin->Dial(again);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(Echo(**c2, "x"), "a: x");
  EXPECT_EQ(*c1, *c2);
  EXPECT_EQ(Served().size(), 1u);

  host->Close();
  auto closed = host->AnnounceServed(host->NextId(), {a});
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(*closed);
}

// Devices connected at once hand ids of one service together: their dials wait for the first
// one's channel instead of each opening a connection of its own.
TEST_F(BrokerPair, IdsDialledAtOnceShareTheFirstChannel) {
  constexpr int kIds = 16;
  auto svc = EchoService("s");
  std::vector<uint32_t> ids;
  for (int i = 0; i < kIds; ++i) {
    ids.push_back(host->NextId());
    ASSERT_TRUE(host->AcceptAndServe(ids.back(), {svc}));
  }
  auto sockets = Served();
  ASSERT_EQ(sockets.size(), 1u);
  std::vector<std::shared_ptr<grpc::Channel>> got(kIds);
  std::vector<std::thread> threads;
  for (int i = 0; i < kIds; ++i) {
    threads.emplace_back([&, i] {
      auto c = plugin->Dial(ids[static_cast<size_t>(i)]);
      if (c) got[static_cast<size_t>(i)] = *c;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& c : got) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c.get(), got[0].get());
  }
  EXPECT_EQ(Echo(*got[0], "x"), "s: x");
  EXPECT_EQ(AcceptedOn(sockets[0]), 1);
}

// Dials already waiting when their ids are announced, the last one first: each gets its own
// announcement, and one that has none is ended at once by Close.
TEST_F(BrokerPair, WaitingDialsGetTheirOwnAnnouncementAndCloseEndsTheRest) {
  constexpr int kIds = 8;
  auto svc = EchoService("s");
  std::vector<uint32_t> ids;
  for (int i = 0; i < kIds + 1; ++i) ids.push_back(host->NextId());
  std::vector<std::string> got(kIds + 1);
  std::vector<std::thread> dials;
  for (int i = 0; i < kIds + 1; ++i) {
    dials.emplace_back([&, i] {
      auto c = plugin->Dial(ids[i], std::chrono::seconds(20));
      got[i] = c ? Echo(**c, std::to_string(i)) : c.error().Message();
    });
  }
  for (int i = kIds - 1; i >= 0; --i) ASSERT_TRUE(host->AcceptAndServe(ids[i], {svc}));
  // The announced dials end by themselves; the last one waits for an id never announced.
  for (int i = 0; i < kIds; ++i) dials[i].join();
  auto closed = std::chrono::steady_clock::now();
  plugin->Close();
  dials[kIds].join();
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
  for (int i = 0; i < kIds; ++i) EXPECT_EQ(got[i], "s: " + std::to_string(i));
  EXPECT_EQ(got[kIds], "broker closed");
}

// Ids announced at once from several threads reach the other side, each way: the plug-in's end
// of the stream reads and writes them on its call queue.
TEST_F(BrokerPair, ManyAnnouncementsBothWays) {
  constexpr int kThreads = 4, kEach = 50;
  auto svc = EchoService("s");
  struct Way {
    const char* name;
    Broker* from;
    Broker* to;
  };
  for (const Way& w : {Way{"host to plug-in", host.get(), plugin.get()},
                       Way{"plug-in to host", plugin.get(), host.get()}}) {
    SCOPED_TRACE(w.name);
    std::vector<uint32_t> ids(kThreads * kEach);
    std::atomic<int> failed{0};
    std::vector<std::thread> announcers;
    for (int t = 0; t < kThreads; ++t) {
      announcers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          uint32_t id = w.from->NextId();
          ids[t * kEach + i] = id;
          if (!w.from->AcceptAndServe(id, {svc})) ++failed;
        }
      });
    }
    for (auto& t : announcers) t.join();
    EXPECT_EQ(failed.load(), 0);
    for (uint32_t id : ids) {
      auto channel = w.to->Dial(id);
      ASSERT_TRUE(channel) << "id " << id << ": " << channel.error().Message();
      if (id == ids.back()) {
        EXPECT_EQ(Echo(**channel, "x"), "s: x");
      }
    }
  }
}

// A host whose broker closed and that opens a new stream is served on it: the old stream's end
// does not take the new one's place, in whichever order the two arrive.
TEST_F(BrokerPair, StreamOpenedAgainAfterTheHostClosedIt) {
  auto svc = EchoService("s");
  uint32_t first = plugin->NextId();
  ASSERT_TRUE(plugin->AcceptAndServe(first, {svc}));
  ASSERT_TRUE(host->Dial(first));
  host->Close();

  host = std::make_unique<Broker>(nullptr, place);
  auto channel = DialPeer("unix", stream->Path(), nullptr);
  ASSERT_TRUE(channel);
  host->RunClientStream(*channel);
  // Once the plug-in has read from the new stream, it is the plug-in's live one.
  uint32_t fromHost = host->NextId();
  ASSERT_TRUE(host->AcceptAndServe(fromHost, {svc}));
  ASSERT_TRUE(plugin->Dial(fromHost));
  uint32_t again = plugin->NextId();
  ASSERT_TRUE(plugin->AcceptAndServe(again, {svc}));
  auto dialled = host->Dial(again);
  ASSERT_TRUE(dialled) << dialled.error().Message();
  EXPECT_EQ(Echo(**dialled, "y"), "s: y");
}

}  // namespace
}  // namespace kyt::goplugin
