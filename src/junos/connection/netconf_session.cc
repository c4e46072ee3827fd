#include "junos/connection/netconf_session.h"

#include <array>

#include <fmt/format.h>

#include "utils/cancel.h"

namespace kyt::junos {

namespace {
// Reads wait in slices so a closing session or a cancelled call is noticed without a wake-up.
constexpr std::chrono::milliseconds kSlice{50};

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 60000 == 0) return fmt::format("{}m", d.count() / 60000);
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}
}  // namespace

// The session's turn for one exchange, or for closing. Given `cancelled`, the wait ends early
// when it is set, and the turn is not taken.
class NetconfSession::Turn {
 public:
  explicit Turn(NetconfSession& s, const std::atomic<bool>* cancelled = nullptr) : s_(s) {
    std::unique_lock lock(s_.turn_mu_);
    while (s_.busy_) {
      if (cancelled != nullptr && cancelled->load()) return;
      s_.turn_cv_.wait_for(lock, kSlice);
    }
    s_.busy_ = true;
    held_ = true;
  }
  ~Turn() {
    if (!held_) return;
    {
      std::lock_guard lock(s_.turn_mu_);
      s_.busy_ = false;
    }
    s_.turn_cv_.notify_one();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool held() const { return held_; }

 private:
  NetconfSession& s_;
  bool held_ = false;
};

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
  std::array<char, 64 * 1024> buf;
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
        return Fail(fmt::format("no {} within {}", waiting_for, Seconds(total)));
      }
      return Fail(fmt::format("{} not complete within {}", waiting_for, Seconds(total)));
    }
    if (t - last_byte >= idle)
      return Fail(fmt::format("no {} within {}", waiting_for, Seconds(idle)));
    auto until = std::min(start + total, last_byte + idle);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - t);
    auto n = transport_->Read(buf.data(), buf.size(), std::min(left, kSlice));
    if (!n) {
      if (closing_.load()) return Fail("netconf session closed");
      if (n.error().Is(EndOfStream())) {
        if (!reader_.Partial()) return Fail(EndOfStream());
        return Fail("unexpected EOF before the end of the message");
      }
      return Fail(n.error());
    }
    if (*n > 0) {
      reader_.Feed(std::string_view(buf.data(), *n));
      last_byte = clock_.Now();
    }
  }
}

namespace {

// Sets `flag` while the calling thread's call is cancelled, for as long as it lives.
class CancelWatch {
 public:
  CancelWatch() {
    if (CancelToken* token = CurrentCancelToken(); token != nullptr) {
      registration_ = token->OnCancel([this] { flag_.store(true); });
    }
  }
  const std::atomic<bool>* flag() const { return &flag_; }
  bool cancelled() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
  CancelToken::Registration registration_;  // ends before flag_ goes
};

}  // namespace

void NetconfSession::Start() {
  Turn turn(*this);
  if (!transport_) return;
  CancelWatch cancel;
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
  CancelWatch cancel;
  if (cancel.cancelled()) return Fail(Abandoned());
  // A call cancelled while it waits its turn gives up without sending anything.
  Turn turn(*this, cancel.flag());
  if (!turn.held()) return Fail(Abandoned());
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
