// The connection broker: over one long-lived stream each side announces, under a numeric id, a
// socket it serves; the other side waits for that announcement and dials it. The same broker runs
// on the plug-in's side (the stream is served) and on the host's side (the stream is called).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/server.h>

#include "goplugin/broker.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/service.h"
#include "goplugin/tls.h"
#include "goplugin/unix_socket.h"
#include "utils/error.h"

namespace kyt::goplugin {

class Broker {
 public:
  // How long an announcement waits for its dial, and a dial for its announcement.
  static constexpr std::chrono::milliseconds kAnnouncementWait{5000};
  // Announcements not yet sent beyond this many fail: the other side is not reading its stream.
  static constexpr size_t kMaxQueuedAnnouncements = 1024;

  // `tls` (may be null) is used for every served socket and every dial.
  Broker(std::shared_ptr<const TlsConfig> tls, SocketPlace place);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // A new id for AcceptAndServe; ids are drawn atomically from 1 on.
  uint32_t NextId();

  // Serves the given services and announces their socket under `id`. The first call for a set of
  // services starts a server on a fresh socket; later calls for the same set announce that socket
  // again. Servers run until Close, and the broker holds their services until then, so a caller
  // may drop its own references at any time.
  Status AcceptAndServe(uint32_t id, std::vector<std::shared_ptr<grpc::Service>> services);
  // AcceptAndServe when it would not wait: the set's server runs and a stream is attached. Null
  // when it would (the first call for a set starts its server), and nothing was announced.
  std::optional<Status> AnnounceServed(uint32_t id,
                                       std::vector<std::shared_ptr<grpc::Service>> services);

  // Waits up to `wait` for the other side's announcement of `id`, then dials it without waiting
  // for the connection, which the first call waits for. An address announced again while a
  // channel to it is connecting or connected gets that channel: one connection carries every id
  // the other side serves there.
  Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id,
                                              std::chrono::milliseconds wait = kAnnouncementWait);

  // Ends the stream; further calls fail, while the servers started by AcceptAndServe still
  // answer what is in flight.
  void EndStream();
  // Ends the stream and stops every server started by AcceptAndServe. Further calls fail.
  void Close();

  // The stream's two ends, as the transport of one side offers them.
  struct Stream {
    std::function<bool(const ConnInfo&)> write;  // serialised by the broker
    std::function<void()> cancel;                // makes a blocked read return
  };
  // Runs the read loop of one stream until it ends; `read` blocks for the next announcement.
  // Returns when the stream ends or the broker closes.
  void Pump(Stream stream, const std::function<bool(ConnInfo*)>& read);

  // Plug-in's side: the service that the host opens the stream on.
  grpc::Service* StreamService() { return &service_; }
  // Plug-in's side: `ended` runs when the live stream ends while the broker is open, the host
  // having closed its end or gone away; on the thread that saw it end, so it must not block.
  // Set before the stream service serves.
  void OnStreamEnded(std::function<void()> ended) { stream_ended_ = std::move(ended); }
  // Host's side: opens the stream on the plug-in's channel and pumps it on a thread of its own.
  void RunClientStream(std::shared_ptr<grpc::Channel> channel);

 private:
  struct Slot;
  struct Served;
  struct Pending {
    std::optional<ConnInfo> info;
    std::chrono::steady_clock::time_point received;
  };

  class ServedStream;

  Status Send(const ConnInfo& info, std::chrono::milliseconds wait);
  static Status Write(Slot& slot, const ConnInfo& info);
  // Under mu_: the server already made for this set of services (sorted), null if none.
  std::shared_ptr<Served> servedFor(const std::vector<std::shared_ptr<grpc::Service>>& services);
  void Deliver(ConnInfo info);
  // A stream becomes the live one (null when the broker is closed), and stops being it.
  std::shared_ptr<Slot> Attach(Stream stream);
  void Detach(const std::shared_ptr<Slot>& slot);

  std::shared_ptr<const TlsConfig> tls_;
  SocketPlace place_;
  std::atomic<uint32_t> next_id_{0};
  MethodTable service_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::shared_ptr<Slot> slot_;  // the live stream, if any
  std::map<uint32_t, Pending> pending_;
  // Dials waiting for the announcement of an id, each on its own condition: an announcement wakes
  // only the dial that waits for it, not every dial under way.
  std::multimap<uint32_t, std::condition_variable*> waiting_;
  // By network and address. Kept while connecting or connected, also when no caller holds them
  // any more: the host's callback server stays, and a connect that dials it again takes no new
  // connection.
  std::map<std::string, std::shared_ptr<grpc::Channel>> channels_;
  std::vector<std::shared_ptr<Served>> servers_;
  std::vector<std::thread> threads_;
  std::function<void()> stream_ended_;
};

}  // namespace kyt::goplugin
