#include "junos/connection/netconf_session.h"

#include <algorithm>

#include <fmt/format.h>

#include "utils/cancel.h"
#include "utils/waiter.h"

namespace kyt::junos {

namespace {
// Bytes taken from the transport at a time.
constexpr std::size_t kReadSize = 64 * 1024;
}  // namespace

// Sets a flag while the calling thread's call is cancelled, for as long as it lives, and wakes
// the call wherever it waits in the session.
class NetconfSession::CancelWatch {
 public:
  explicit CancelWatch(NetconfSession& s) {
    if (CancelToken* token = CurrentCancelToken(); token != nullptr) {
      registration_ = token->OnCancel([this, &s] {
        flag_.store(true);
        s.WakeCancelled(*this);
      });
    }
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  const std::atomic<bool>* flag() const { return &flag_; }
  bool cancelled() const { return flag_.load(); }
  Waiter& turn_waiter() const { return turn_waiter_; }

 private:
  std::atomic<bool> flag_{false};
  mutable Waiter turn_waiter_;
  CancelToken::Registration registration_;  // ends before the rest goes
};

struct NetconfSession::TurnWait {
  Waiter* waiter;
  const CancelWatch* call;
  bool granted = false;  // under turn_mu_
};

// The session's turn for one exchange, or for closing. For a call (`call` set), the wait ends
// early when the call is cancelled, and the turn is not taken.
class NetconfSession::Turn {
 public:
  explicit Turn(NetconfSession& s, const CancelWatch* call = nullptr) : s_(s) {
    std::unique_lock lock(s_.turn_mu_);
    if (!s_.busy_) {
      s_.busy_ = true;
      s_.holder_ = call;
      held_ = true;
      return;
    }
    Waiter own;
    TurnWait w{call != nullptr ? &call->turn_waiter() : &own, call};
    s_.turn_queue_.push_back(&w);
    // Bounded by the limits of the exchanges ahead of it.
    while (!w.granted) {
      if (call != nullptr && call->cancelled()) {
        std::erase(s_.turn_queue_, &w);
        return;
      }
      lock.unlock();
      w.waiter->Wait();
      lock.lock();
    }
    held_ = true;
  }
  ~Turn() {
    if (!held_) return;
    std::lock_guard lock(s_.turn_mu_);
    if (s_.turn_queue_.empty()) {
      s_.busy_ = false;
      s_.holder_ = nullptr;
      return;
    }
    TurnWait* next = s_.turn_queue_.front();
    s_.turn_queue_.pop_front();
    next->granted = true;
    s_.holder_ = next->call;
    next->waiter->Wake();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool held() const { return held_; }

 private:
  NetconfSession& s_;
  bool held_ = false;
};

void NetconfSession::WakeCancelled(const CancelWatch& call) {
  std::lock_guard lock(turn_mu_);
  if (holder_ != &call) {
    call.turn_waiter().Wake();
    return;
  }
  std::lock_guard wake(wake_mu_);
  if (active_ != nullptr) active_->Wake();
}

NetconfSession::NetconfSession(std::unique_ptr<Transport> transport, SessionLimits limits,
                               Clock& clock)
    : transport_(std::move(transport)),
      active_(transport_.get()),
      limits_(limits),
      clock_(clock),
      reader_(Framing::kEndOfMessage, limits.max_message) {}

NetconfSession::~NetconfSession() { Close(); }

void NetconfSession::Drop() {
  {
    std::lock_guard wake(wake_mu_);
    active_ = nullptr;
  }
  transport_.reset();
}

void NetconfSession::Broken(const Error& cause) {
  if (!closing_.load()) failure_ = Error::Wrap(cause, "netconf session closed");
  Drop();
}

const Error& NetconfSession::Abandoned() {
  static const Error e(
      std::make_shared<const AbandonedError>("request abandoned: the call was cancelled"));
  return e;
}

Result<std::string> NetconfSession::ReadMessage(std::chrono::milliseconds idle,
                                                std::chrono::milliseconds total,
                                                std::string_view waiting_for,
                                                const std::atomic<bool>* cancelled,
                                                std::optional<Clock::TimePoint> since) {
  auto start = since ? *since : clock_.Now();
  auto last_byte = clock_.Now();
  for (;;) {
    KYT_ASSIGN_OR_RETURN(std::optional<std::string> next, reader_.Next());
    if (next) return std::move(*next);
    if (closing_.load()) return Fail("netconf session closed");
    if (cancelled != nullptr && cancelled->load()) return Fail(Abandoned());
    auto t = clock_.Now();
    if (t - start >= total) {
      if (total <= idle || !reader_.Partial()) {
        return Fail(fmt::format("no {} within {}", waiting_for, LimitText(total)));
      }
      return Fail(fmt::format("{} not complete within {}", waiting_for, LimitText(total)));
    }
    if (t - last_byte >= idle)
      return Fail(fmt::format("no {} within {}", waiting_for, LimitText(idle)));
    auto until = std::min(start + total, last_byte + idle);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - t);
    auto n =
        reader_.FeedFrom([&](std::string& buf) { return transport_->Read(buf, kReadSize, left); });
    if (!n) {
      if (closing_.load()) return Fail("netconf session closed");
      if (n.error().Is(EndOfStream())) {
        if (!reader_.Partial()) return Fail(EndOfStream());
        return Fail("unexpected EOF before the end of the message");
      }
      return Fail(n.error());
    }
    if (*n > 0) last_byte = clock_.Now();
  }
}

void NetconfSession::Start() {
  CancelWatch cancel(*this);
  Turn turn(*this, &cancel);
  if (!transport_) return;
  auto msg = ReadMessage(limits_.hello, limits_.hello, "hello from the device", cancel.flag());
  if (!msg) return Broken(Error::Wrap(msg.error(), "reading the device's hello failed"));
  auto hello = ParseHello(*msg);
  if (!hello) return Broken(Error::Wrap(hello.error(), "bad hello from the device"));
  hello_ = std::move(*hello);
  if (auto s = transport_->Write(Frame(Framing::kEndOfMessage, ClientHello()), limits_.hello); !s) {
    return Broken(Error::Wrap(s.error(), "sending the hello failed"));
  }
  if (OffersChunked(hello_)) reader_.SetFraming(Framing::kChunked);
}

Result<Reply> NetconfSession::Request(std::string_view request) {
  CancelWatch cancel(*this);
  if (cancel.cancelled()) return Fail(Abandoned());
  // A call cancelled while it waits its turn gives up without sending anything.
  Turn turn(*this, &cancel);
  if (!turn.held() || cancel.cancelled()) return Fail(Abandoned());
  if (closing_.load() || !transport_) {
    if (failure_) return Fail(*failure_);
    return Fail("netconf session closed");
  }
  // A transport failure ends the session; one caused by Close says so.
  auto fail = [&](const Error& cause) -> Result<Reply> {
    Broken(cause);
    if (closing_.load()) return Fail("netconf session closed");
    return Fail(cause);
  };
  if (pending_id_) {
    // An abandoned request's reply is still on its way and comes first. It may hold this request
    // for one idle limit at most: past that, the stream cannot be trusted.
    auto since = clock_.Now();
    for (;;) {
      auto old = ReadMessage(limits_.reply_idle, limits_.reply_idle,
                             "end of an abandoned request's reply", cancel.flag(), since);
      if (!old) return old.error() == Abandoned() ? Fail(old.error()) : fail(old.error());
      auto reply = ParseReply(std::move(*old), *pending_id_);
      if (!reply && reply.error() == NotificationMessage()) continue;
      if (!reply && reply.error().As<OutOfStep>() != nullptr) return fail(reply.error());
      break;  // that reply, or a message in its place that cannot be read
    }
    pending_id_.reset();
  }
  std::string id = NewMessageID();
  std::string rpc = Envelope(id, request);
  if (auto s = transport_->Write(Frame(reader_.framing(), rpc), limits_.reply_idle); !s) {
    return fail(s.error());
  }
  // Notifications answer no request and are skipped, within the limit of the one reply.
  auto since = clock_.Now();
  for (;;) {
    auto msg = ReadMessage(limits_.reply_idle, limits_.reply, "reply", cancel.flag(), since);
    if (!msg) {
      if (msg.error() == Abandoned()) {
        pending_id_ = std::move(id);
        return Fail(msg.error());
      }
      return fail(msg.error());
    }
    auto reply = ParseReply(std::move(*msg), id);
    if (reply || reply.error() != NotificationMessage()) {
      // A message out of step would answer the next request in its place: the session ends.
      if (!reply && reply.error().As<OutOfStep>() != nullptr) return fail(reply.error());
      return reply;
    }
  }
}

void NetconfSession::Close() {
  closing_.store(true);
  // Wake a reader without waiting for its turn, then free once it has let go.
  {
    std::lock_guard wake(wake_mu_);
    if (active_ != nullptr) active_->Interrupt();
  }
  Turn turn(*this);
  Drop();
}

}  // namespace kyt::junos
