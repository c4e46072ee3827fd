#include "junos/connection/netconf_session.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A device played from a script: pieces of bytes, each after a pause, then the end of the
// stream or silence. Writes are recorded.
class ScriptedTransport final : public Transport {
 public:
  struct Piece {
    std::chrono::milliseconds pause;
    std::string bytes;
  };
  ScriptedTransport(std::vector<Piece> script, bool hang_at_end, std::vector<std::string>* writes)
      : script_(script.begin(), script.end()), hang_(hang_at_end), writes_(writes) {}

  Result<std::size_t> Read(char* buf, std::size_t cap, std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    auto until = Clock::now() + wait;
    for (;;) {
      if (interrupted_) return Fail("use of closed connection");
      if (script_.empty() && !hang_) return Fail("EOF");
      if (!script_.empty()) {
        if (!ready_) ready_ = Clock::now() + script_.front().pause;
        if (Clock::now() >= *ready_) {
          Piece& p = script_.front();
          std::size_t n = std::min(cap, p.bytes.size());
          std::copy_n(p.bytes.data(), n, buf);
          p.bytes.erase(0, n);
          if (p.bytes.empty()) {
            script_.pop_front();
            ready_.reset();
          }
          return n;
        }
      }
      auto wake = script_.empty() ? until : std::min(until, *ready_);
      if (Clock::now() >= until) return 0;
      cv_.wait_until(lock, wake);
    }
  }

  Status Write(std::string_view bytes, std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    if (interrupted_) return Fail("use of closed connection");
    if (writes_ != nullptr) writes_->emplace_back(bytes);
    return {};
  }

  void Interrupt() override {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Piece> script_;
  std::optional<Clock::time_point> ready_;
  bool hang_;
  bool interrupted_ = false;
  std::vector<std::string>* writes_;
};

const std::string kHello10 =
    "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>"
    "urn:ietf:params:netconf:base:1.0</capability></capabilities><session-id>42</session-id>"
    "</hello>]]>]]>";
const std::string kHello11 =
    "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>"
    "urn:ietf:params:netconf:base:1.0</capability><capability>urn:ietf:params:netconf:base:1.1"
    "</capability></capabilities><session-id>43</session-id></hello>]]>]]>";

std::unique_ptr<NetconfSession> Session(std::vector<ScriptedTransport::Piece> script, bool hang,
                                        std::vector<std::string>* writes = nullptr,
                                        SessionLimits limits = {2s, 2s}) {
  auto s = std::make_unique<NetconfSession>(
      std::make_unique<ScriptedTransport>(std::move(script), hang, writes), limits);
  s->Start();
  return s;
}

TEST(Session, HelloThenEndOfMessageRequest) {
  std::vector<std::string> writes;
  auto s = Session({{0ms, kHello10}, {0ms, "<rpc-reply><ok/></rpc-reply>]]>]]>"}}, false, &writes);
  EXPECT_EQ(s->framing(), Framing::kEndOfMessage);
  EXPECT_EQ(s->device_hello().session_id, "42");
  auto r = s->Request("<get-system-information/>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->data, "<ok/>");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::string(ClientHello()) + "]]>]]>");
  EXPECT_TRUE(writes[1].starts_with("<rpc message-id=\"")) << writes[1];
  EXPECT_TRUE(writes[1].ends_with(
      "\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><get-system-information/></rpc>]]>]]>"));
}

TEST(Session, ChunkedReplySplitAcrossChunksAndReads) {
  std::vector<std::string> writes;
  auto s = Session({{0ms, kHello11},
                    {0ms, "\n#11\n<rpc-"},
                    {20ms, "rep"},
                    {20ms, "ly>\n#3\n<a>\n"},
                    {20ms, "#21\nsplit</a></rpc-reply>\n#"},
                    {20ms, "#\n"}},
                   false, &writes);
  EXPECT_EQ(s->framing(), Framing::kChunked);
  auto r = s->Request("<x/>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->data, "<a>split</a>");
  ASSERT_EQ(writes.size(), 2u);
  std::string rpc = Envelope("", "<x/>");
  // One chunk: "\n#<len>\n", the rpc, the end of chunks.
  EXPECT_TRUE(writes[1].starts_with(fmt::format("\n#{}\n<rpc ", rpc.size() + 36))) << writes[1];
  EXPECT_TRUE(writes[1].ends_with("</rpc>\n##\n"));
}

TEST(Session, TransportFailuresCloseTheSession) {
  struct Case {
    std::string name;
    std::vector<ScriptedTransport::Piece> script;
    bool hang;
    std::string error;
  } cases[] = {
      {"bad chunk header", {{0ms, kHello11}, {0ms, "\n#x\n"}}, false, "bad chunk header"},
      {"end of stream mid-reply",
       {{0ms, kHello10}, {0ms, "<rpc-reply>"}},
       false,
       "unexpected EOF before the end of the message"},
      {"end of stream mid-chunk",
       {{0ms, kHello11}, {0ms, "\n#100\n<rpc-reply>"}},
       false,
       "unexpected EOF before the end of the message"},
      {"end of stream", {{0ms, kHello10}}, false, "EOF"},
      {"silent device", {{0ms, kHello10}}, true, "no reply within 300ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Session(c.script, c.hang, nullptr, {2s, 300ms});
    auto start = Clock::now();
    auto r = s->Request("<x/>");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_LT(Clock::now() - start, 5s);
    auto again = s->Request("<x/>");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "netconf session closed: " + c.error);
  }
}

TEST(Session, DeviceErrorsAndBadXmlKeepTheSession) {
  auto s = Session({{0ms, kHello10},
                    {0ms,
                     "<rpc-reply><rpc-error><error-severity>error</error-severity>"
                     "<error-message>boom</error-message></rpc-error></rpc-reply>]]>]]>"},
                    {0ms, "<rpc-reply><broken></rpc-reply>]]>]]>"},
                    {0ms, "<rpc-reply><ok/></rpc-reply>]]>]]>"}},
                   true);
  EXPECT_EQ(s->Request("<a/>").error().Message(), "netconf rpc [error] 'boom'");
  EXPECT_FALSE(s->Request("<a/>"));
  auto ok = s->Request("<a/>");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->data, "<ok/>");
}

TEST(Session, IdleLimitRestartsWhileBytesArrive) {
  std::vector<ScriptedTransport::Piece> script{{0ms, kHello10}};
  std::string reply = "<rpc-reply><slow>0123456789</slow></rpc-reply>]]>]]>";
  // ~2.2s in all, each gap far below the 1s limit.
  for (char c : reply) script.push_back({40ms, std::string(1, c)});
  auto s = Session(script, true, nullptr, {2s, 1s});
  auto r = s->Request("<x/>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->data, "<slow>0123456789</slow>");
}

TEST(Session, HelloFailureFailsTheFirstRequest) {
  struct Case {
    std::vector<ScriptedTransport::Piece> script;
    bool hang;
    std::string error;
  } cases[] = {
      {{},
       true,
       "netconf session closed: reading the device's hello failed: no hello from the device within 200ms"},
      {{{0ms, "<hello>]]>]]>"}},
       true,
       "netconf session closed: bad hello from the device: XML syntax error on line 1: no element found"},
      {{}, false, "netconf session closed: reading the device's hello failed: EOF"},
  };
  for (const auto& c : cases) {
    auto s = Session(c.script, c.hang, nullptr, {200ms, 200ms});
    auto r = s->Request("<x/>");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

TEST(Session, CloseWakesAWaitingReader) {
  auto s = Session({{0ms, kHello10}}, true, nullptr, {2s, 60s});
  Result<Reply> r = Fail("not run");
  auto start = Clock::now();
  std::thread t([&] { r = s->Request("<x/>"); });
  std::this_thread::sleep_for(100ms);
  s->Close();
  t.join();
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "netconf session closed");
  EXPECT_EQ(s->Request("<x/>").error().Message(), "netconf session closed");
}

}  // namespace
}  // namespace kyt::junos
