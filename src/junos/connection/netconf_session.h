// One NETCONF session on a byte stream: hello exchange, framing, one exchange at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "junos/connection/framing.h"
#include "junos/connection/messages.h"
#include "junos/connection/transport.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace kyt::junos {

// A session's limits, all to be set: a connection takes them from its options, whose defaults
// the connection options' table holds.
struct SessionLimits {
  // The whole hello, however slowly its bytes arrive.
  std::chrono::milliseconds hello{};
  // Longest silence while a reply is awaited; every byte that arrives starts it again.
  std::chrono::milliseconds reply_idle{};
  // The whole reply, however slowly its bytes arrive.
  std::chrono::milliseconds reply{};
  // Longest message taken from the device, hello or reply.
  std::size_t max_message = 0;
};

class NetconfSession {
 public:
  // The limits are measured by `clock`, which outlives the session.
  NetconfSession(std::unique_ptr<Transport> transport, SessionLimits limits,
                 Clock& clock = RealClock());
  ~NetconfSession();

  // Reads the device's hello and sends ours. A failure does not end the dial: it is kept and
  // given to the first request.
  void Start();

  // Sends one request and reads its reply, handed back without a copy. A transport failure (time
  // limit, size limit, framing, end of stream) closes the session, so a late reply can never
  // answer a later request; so does a message out of step (OutOfStep: a reply to another
  // message-id, an unexpected element). Notifications are skipped.
  //
  // Every wait (for the session's turn, for the device) is the calling fiber's alone: on a fiber
  // it parks, and its thread goes on with other fibers.
  //
  // When the calling thread's call is cancelled (CurrentCancelToken), the request stops waiting
  // at once and fails with Abandoned(); its reply is then read and dropped by the next request,
  // which it holds for one idle limit at most.
  Result<Reply> Request(std::string_view request);

  // The failure of a request whose call was cancelled, of the kind kyt::IsAbandoned finds.
  static const Error& Abandoned();

  // Ends the session; safe while another thread waits for a reply (it is woken and fails).
  void Close();

  Framing framing() const { return reader_.framing(); }
  const Hello& device_hello() const { return hello_; }

 private:
  // The next message: under `total` in all (counted from `since`, by default now), and (when
  // shorter) under `idle` between bytes.
  Result<std::string> ReadMessage(std::chrono::milliseconds idle, std::chrono::milliseconds total,
                                  std::string_view waiting_for,
                                  const std::atomic<bool>* cancelled = nullptr,
                                  std::optional<Clock::TimePoint> since = {});
  void Broken(const Error& cause);  // in the session's turn
  void Drop();                      // in the session's turn

  // One exchange at a time, the turn handed on in the order it was asked for. It guards
  // everything below but active_; nothing holds a lock while it waits for it.
  class Turn;
  class CancelWatch;
  // A wait for the turn, queued.
  struct TurnWait;
  // A call's cancel has come: it stops waiting, for its turn or for the device.
  void WakeCancelled(const CancelWatch& call);
  std::mutex turn_mu_;
  bool busy_ = false;                    // under turn_mu_
  const CancelWatch* holder_ = nullptr;  // the call holding the turn, if any; under turn_mu_
  std::deque<TurnWait*> turn_queue_;     // under turn_mu_
  std::unique_ptr<Transport> transport_;
  std::mutex wake_mu_;
  Transport* active_;  // transport_ while it lives, for Close to interrupt; under wake_mu_
  SessionLimits limits_;
  Clock& clock_;
  FrameReader reader_;
  Hello hello_;
  std::optional<Error> failure_;  // why the session can no longer be used
  // The message-id of an abandoned request whose reply is still to come.
  std::optional<std::string> pending_id_;
  std::atomic<bool> closing_{false};
};

}  // namespace kyt::junos
