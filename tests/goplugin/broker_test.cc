// Two brokers in one process, a host's and a plug-in's, joined by their stream over a real Unix
// socket: what each id reaches, and which ids share a server or a channel.
#include "goplugin/broker.h"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "goplugin/service.h"
#include "goplugin/testing.kyt.h"
#include "goplugin/unix_socket.h"

namespace kyt::goplugin {
namespace {

using testing::EchoReply;
using testing::EchoRequest;

constexpr char kEcho[] = "/kyt.goplugin.testing.Callback/Echo";

std::shared_ptr<MethodTable> EchoService(std::string who) {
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

  // Once nothing holds that channel, a later id of the same service is dialled anew.
  ca1->reset();
  ca2->reset();
  uint32_t a3 = serve(a);
  auto ca3 = plugin->Dial(a3);
  ASSERT_TRUE(ca3);
  EXPECT_EQ(Echo(**ca3, "w"), "a: w");
  EXPECT_EQ(Served().size(), 2u);
}

}  // namespace
}  // namespace kyt::goplugin
