#include "junos/connection/netconf_session.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <regex>
#include <thread>

#include "utils/cancel.h"
#include "utils/fake_clock.h"

#include <gtest/gtest.h>

namespace kyt::junos {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Where the fake clock starts; time moves only when the scripted device waits.
constexpr Clock::time_point kStart{};

// A device played from a script: pieces of bytes, each after a pause, then the end of the
// stream or silence. Writes are recorded. With a fake clock, waiting moves that clock instead of
// sleeping; without one, it waits in real time.
class ScriptedTransport final : public Transport {
 public:
  struct Piece {
    std::chrono::milliseconds pause;
    std::string bytes;
    std::function<void()> before = {};  // runs when the piece is due, before its bytes go out
  };
  ScriptedTransport(std::vector<Piece> script, bool hang_at_end, std::vector<std::string>* writes,
                    FakeClock* clock = nullptr)
      : script_(script.begin(), script.end()), hang_(hang_at_end), writes_(writes), clock_(clock) {}

  Result<std::size_t> Read(std::string& into, std::size_t cap,
                           std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    auto until = Now() + wait;
    for (;;) {
      if (interrupted_) return Fail("use of closed connection");
      if (std::exchange(woken_, false)) return 0;
      if (script_.empty() && !hang_) return Fail(EndOfStream());
      if (!script_.empty()) {
        if (!ready_) ready_ = Now() + script_.front().pause;
        if (Now() >= *ready_) {
          Piece& p = script_.front();
          if (p.before) {
            auto run = std::exchange(p.before, nullptr);
            lock.unlock();
            run();
            lock.lock();
            if (p.bytes.empty()) {
              script_.pop_front();
              ready_.reset();
              continue;
            }
          }
          std::size_t n = std::min(cap, p.bytes.size());
          into.append(p.bytes, 0, n);
          p.bytes.erase(0, n);
          if (p.bytes.empty()) {
            script_.pop_front();
            ready_.reset();
          }
          return n;
        }
      }
      auto wake = script_.empty() ? until : std::min(until, *ready_);
      if (Now() >= until) return 0;
      if (clock_ != nullptr) {
        clock_->Advance(wake - clock_->Now());
      } else {
        cv_.wait_until(lock, wake);
      }
    }
  }

  Status Write(std::string_view bytes, std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    if (interrupted_) return Fail("use of closed connection");
    if (writes_ != nullptr) writes_->emplace_back(bytes);
    return {};
  }

  void Wake() override {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }

  void Interrupt() override {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }

 private:
  Clock::time_point Now() const { return clock_ != nullptr ? clock_->Now() : Clock::now(); }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Piece> script_;
  std::optional<Clock::time_point> ready_;
  bool hang_;
  bool interrupted_ = false;
  bool woken_ = false;
  std::vector<std::string>* writes_;
  FakeClock* clock_;
};

// One byte of `text` per piece, each after `gap`.
std::vector<ScriptedTransport::Piece> Trickle(const std::string& text,
                                              std::chrono::milliseconds gap) {
  std::vector<ScriptedTransport::Piece> out;
  for (char c : text) out.push_back({gap, std::string(1, c)});
  return out;
}

const std::string kHello10 =
    "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>"
    "urn:ietf:params:netconf:base:1.0</capability></capabilities><session-id>42</session-id>"
    "</hello>]]>]]>";
const std::string kHello11 =
    "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>"
    "urn:ietf:params:netconf:base:1.0</capability><capability>urn:ietf:params:netconf:base:1.1"
    "</capability></capabilities><session-id>43</session-id></hello>]]>]]>";

const std::string kNotification =
    "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"><eventTime>"
    "2026-12-17T01:00:00Z</eventTime></notification>]]>]]>";

// Message ids are fresh for every request; errors quoting them are compared with each one as <id>.
std::string MaskIDs(const std::string& text) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_replace(text, uuid, "<id>");
}

SessionLimits Limits(std::chrono::milliseconds hello, std::chrono::milliseconds idle,
                     std::chrono::milliseconds reply = 10min, std::size_t max = 1 << 20) {
  SessionLimits l;
  l.hello = hello;
  l.reply_idle = idle;
  l.reply = reply;
  l.max_message = max;
  return l;
}

std::unique_ptr<NetconfSession> Session(std::vector<ScriptedTransport::Piece> script, bool hang,
                                        std::vector<std::string>* writes = nullptr,
                                        SessionLimits limits = Limits(2s, 2s),
                                        FakeClock* clock = nullptr) {
  auto s = std::make_unique<NetconfSession>(
      std::make_unique<ScriptedTransport>(std::move(script), hang, writes, clock), limits,
      clock != nullptr ? *clock : RealClock());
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
  EXPECT_EQ(r->data(), "<ok/>");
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
  EXPECT_EQ(r->data(), "<a>split</a>");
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
      {"reply past the size limit, end-of-message",
       {{0ms, kHello10}, {0ms, "<rpc-reply>" + std::string(2000, 'x')}},
       true,
       "message larger than the maximum message size of 1000 bytes"},
      {"chunk past the size limit, refused by its header",
       {{0ms, kHello11}, {0ms, "\n#600\n" + std::string(600, 'x') + "\n#401\n"}},
       true,
       "message larger than the maximum message size of 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kStart);
    auto s = Session(c.script, c.hang, nullptr, Limits(2s, 300ms, 10min, 1000), &clock);
    auto r = s->Request("<x/>");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_LE(clock.Now() - kStart, 300ms);
    auto again = s->Request("<x/>");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "netconf session closed: " + c.error);
  }
}

// A reply that trickles in keeps the idle limit from running out but not the limit on the whole
// reply; a hello that trickles is bounded by the hello limit.
TEST(Session, SlowSendersAreBoundedByDeadlines) {
  const std::string reply = "<rpc-reply><slow>0123456789</slow></rpc-reply>]]>]]>";  // 52 bytes
  struct Case {
    std::string name;
    std::vector<ScriptedTransport::Piece> script;
    SessionLimits limits;
    std::string error;             // empty: the reply arrives
    std::chrono::milliseconds at;  // fake time when the request returns
  } cases[] = {
      {"each gap under the idle limit, whole reply in time", Trickle(reply, 40ms),
       Limits(2s, 1s, 10s), "", 52 * 40ms},
      {"one byte per 200ms past the reply limit", Trickle(reply, 200ms), Limits(2s, 1s, 5s),
       "reply not complete within 5s", 5s},
      {"silence past the idle limit mid-reply",
       {{0ms, "<rpc-reply>"}, {1500ms, "</rpc-reply>]]>]]>"}},
       Limits(2s, 1s, 5s),
       "no reply within 1s",
       1s},
      {"nothing at all within a reply limit shorter than the idle one",
       {},
       Limits(2s, 5s, 2s),
       "no reply within 2s",
       2s},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kStart);
    std::vector<ScriptedTransport::Piece> script{{0ms, kHello10}};
    script.insert(script.end(), c.script.begin(), c.script.end());
    auto s = Session(script, true, nullptr, c.limits, &clock);
    auto start = clock.Now();
    auto r = s->Request("<x/>");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->data(), "<slow>0123456789</slow>");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
    EXPECT_EQ(clock.Now() - start, c.at);
  }
}

TEST(Session, HelloLimitIsADeadlineForTheWholeHello) {
  FakeClock clock(kStart);
  // One byte per 100ms: about 19s for the whole hello, far past a 2s limit.
  auto s = Session(Trickle(kHello10, 100ms), true, nullptr, Limits(2s, 2s), &clock);
  EXPECT_EQ(clock.Now() - kStart, 2s);
  auto r = s->Request("<x/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "netconf session closed: reading the device's hello failed: no hello from the device "
            "within 2s");
}

// Bytes that are not UTF-8 are repaired once the message is whole, so a chunk boundary inside a
// sequence keeps the character.
TEST(Session, RepliesAreRepairedToUtf8AfterChunksAreJoined) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string data;
  } cases[] = {
      {"euro sign split across chunks",
       {"<rpc-reply><d>\xe2\x82", "\xac</d></rpc-reply>"},
       "<d>\xe2\x82\xac</d>"},
      {"lone 0xFF",
       {"<rpc-reply><d>a\xff", "b</d></rpc-reply>"},
       "<d>a\xef\xbf\xbd"
       "b</d>"},
      {"cut sequence at a chunk's end, the next chunk plain ASCII",
       {"<rpc-reply><d>\xe2", "b</d></rpc-reply>"},
       "<d>\xef\xbf\xbd"
       "b</d>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kStart);
    std::string framed;
    for (const auto& chunk : c.chunks) framed += fmt::format("\n#{}\n{}", chunk.size(), chunk);
    auto s =
        Session({{0ms, kHello11}, {0ms, framed + "\n##\n"}}, true, nullptr, Limits(2s, 2s), &clock);
    auto r = s->Request("<x/>");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->data(), c.data);
  }
}

// Notifications answer no request: they are skipped, and the reply's limit still holds.
TEST(Session, NotificationsAreSkippedWithinTheReplyLimit) {
  FakeClock clock(kStart);
  std::vector<ScriptedTransport::Piece> script{{0ms, kHello10},
                                               {0ms, kNotification + kNotification},
                                               {100ms, "<rpc-reply><ok/></rpc-reply>]]>]]>"}};
  for (int i = 0; i < 20; ++i) script.push_back({1s, kNotification});
  auto s = Session(script, true, nullptr, Limits(2s, 2s, 5s), &clock);
  auto r = s->Request("<x/>");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->data(), "<ok/>");
  auto start = clock.Now();
  auto endless = s->Request("<x/>");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().Message(), "no reply within 5s");
  EXPECT_EQ(clock.Now() - start, 5s);
}

TEST(Session, OversizeHelloFailsTheFirstRequest) {
  FakeClock clock(kStart);
  auto s = Session({{0ms, "<hello>" + std::string(5000, ' ')}}, true, nullptr,
                   Limits(2s, 2s, 10min, 1000), &clock);
  EXPECT_EQ(s->Request("<x/>").error().Message(),
            "netconf session closed: reading the device's hello failed: message larger than the "
            "maximum message size of 1000 bytes");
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
  EXPECT_EQ(ok->data(), "<ok/>");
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
    SCOPED_TRACE(c.error);
    FakeClock clock(kStart);
    auto s = Session(c.script, c.hang, nullptr, Limits(200ms, 200ms), &clock);
    auto r = s->Request("<x/>");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

// A call given up on stops waiting at once; its reply, when it comes, is read and dropped by the
// next request, which it may hold for one idle limit at most.
TEST(Session, CancelledRequestsStopWaitingAndTheirRepliesAreDropped) {
  struct Case {
    std::string name;
    std::string late_reply;  // what the device sends for the abandoned request
    std::chrono::milliseconds late_by;
    std::string next;                      // the next request's result: its data or its error
    std::chrono::milliseconds held = 0ms;  // how long a failing next request waits
  } cases[] = {
      {"late reply arrives within the idle limit", "<rpc-reply><first/></rpc-reply>]]>]]>", 1500ms,
       "<second/>"},
      {"late reply split by the cancel", "<rpc-reply><first/></rpc-reply>]]>]]>", 0ms, "<second/>"},
      {"late reply never ends", "<rpc-reply><first/>", 0ms,
       "no end of an abandoned request's reply within 2s", 2s},
      {"late reply after a notification", kNotification + "<rpc-reply><first/></rpc-reply>]]>]]>",
       0ms, "<second/>"},
      // Not the abandoned request's reply: nothing after it can be trusted to be in step.
      {"late reply to another request",
       "<rpc-reply message-id=\"other\"><first/></rpc-reply>]]>]]>", 0ms,
       "expected the reply to message-id \"<id>\", got one to \"other\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kStart);
    CancelToken token;
    std::vector<std::string> writes;
    std::string late = c.late_reply;
    std::vector<ScriptedTransport::Piece> script{
        {0ms, kHello10},
        {500ms, c.late_by == 0ms ? late.substr(0, 5) : "", [&] { token.Cancel(); }},
        {c.late_by, c.late_by == 0ms ? late.substr(5) : late}};
    if (c.next == "<second/>") script.push_back({0ms, "<rpc-reply><second/></rpc-reply>]]>]]>"});
    auto s = Session(script, true, &writes, Limits(2s, 2s), &clock);
    {
      ScopedCancelToken current(&token);
      auto start = clock.Now();
      auto r = s->Request("<first-request/>");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), NetconfSession::Abandoned());
      EXPECT_LE(clock.Now() - start, 550ms);  // the cancel was noticed within a slice
      // Given up on already: nothing more is sent.
      EXPECT_EQ(s->Request("<never-sent/>").error(), NetconfSession::Abandoned());
    }
    auto start = clock.Now();
    auto r = s->Request("<second-request/>");
    if (c.next.starts_with("<")) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->data(), c.next);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(MaskIDs(r.error().Message()), c.next);
      EXPECT_EQ(clock.Now() - start, c.held);
    }
    ASSERT_EQ(writes.size(), c.next.starts_with("<") ? 3u : 2u);
    EXPECT_NE(writes[1].find("<first-request/>"), std::string::npos);
  }
}

// A call given up on while another request holds the session does not wait for its turn.
TEST(Session, CancelledRequestDoesNotWaitForItsTurn) {
  auto s = Session({{0ms, kHello10}}, true, nullptr, Limits(2s, 60s));
  std::thread holder([&] { (void)s->Request("<slow/>"); });
  std::this_thread::sleep_for(100ms);
  CancelToken token;
  Result<Reply> r = Fail("not run");
  auto start = Clock::now();
  std::thread waiter([&] {
    ScopedCancelToken current(&token);
    r = s->Request("<queued/>");
  });
  std::this_thread::sleep_for(100ms);
  token.Cancel();
  waiter.join();
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(r.error(), NetconfSession::Abandoned());
  s->Close();
  holder.join();
}

TEST(Session, CloseWakesAWaitingReader) {
  auto s = Session({{0ms, kHello10}}, true, nullptr, Limits(2s, 60s));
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
