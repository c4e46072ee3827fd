#include "goplugin/broker.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include <grpcpp/client_context.h>

namespace kyt::goplugin {

// One attached stream. Writes and cancellation take their own locks so that a write blocked in
// flow control never holds up Close.
struct Broker::Slot {
  std::mutex writeMu;
  std::mutex cancelMu;
  bool open = true;
  Stream stream;
};

// One server and the set of services it carries: a host that hands every connect the same
// callback needs one socket and one server for all of them, not a server per connect.
struct Broker::Served {
  // Sorted by address; declared before the server, which is stopped and freed first.
  std::vector<std::shared_ptr<grpc::Service>> services;
  std::mutex startMu;  // held while the server starts
  std::unique_ptr<UnixServer> server;
};

// The plug-in's end of the stream, served on the call queue: announcements read go to Deliver,
// and announcements written from any thread wait in order in an outbox until the stream sends
// them. A write is taken once it is queued on an open stream.
class Broker::ServedStream final : public StreamHooks<ConnInfo, ConnInfo> {
 public:
  explicit ServedStream(Broker& broker) : broker_(broker) {}
  ~ServedStream() override { Ended(); }

  void Started(std::shared_ptr<StreamHandle> handle) override {
    Stream s;
    s.write = [out = out_, handle](const ConnInfo& info) {
      {
        std::lock_guard lock(out->mu);
        if (out->closed || out->queue.size() >= kMaxQueuedAnnouncements) return false;
        out->queue.push_back(std::move(*info.CloneVT()));
      }
      return handle->Wake();
    };
    s.cancel = [handle] { handle->Cancel(); };
    slot_ = broker_.Attach(std::move(s));
    // The broker is closed: the stream ends at once.
    if (!slot_) closing_ = true;
  }
  void Received(ConnInfo& info) override { broker_.Deliver(std::move(info)); }
  void InputEnded() override { Ended(); }
  Next Pull(ConnInfo* msg, grpc::Status* status) override {
    if (closing_) {
      *status = grpc::Status::OK;
      return Next::kFinish;
    }
    std::lock_guard lock(out_->mu);
    if (out_->queue.empty()) return Next::kIdle;
    *msg = std::move(out_->queue.front());
    out_->queue.pop_front();
    return Next::kSend;
  }
  void Ended() override {
    {
      std::lock_guard lock(out_->mu);
      out_->closed = true;
      out_->queue.clear();
    }
    if (slot_) broker_.Detach(std::exchange(slot_, nullptr));
  }

 private:
  struct Outbox {
    std::mutex mu;
    std::deque<ConnInfo> queue;
    bool closed = false;
  };

  Broker& broker_;
  std::shared_ptr<Outbox> out_ = std::make_shared<Outbox>();
  std::shared_ptr<Slot> slot_;
  bool closing_ = false;
};

Broker::Broker(std::shared_ptr<const TlsConfig> tls, SocketPlace place)
    : tls_(std::move(tls)), place_(std::move(place)) {
  service_.AddAsyncBidiStream<ConnInfo, ConnInfo>(
      kBrokerStreamPath, [this] { return std::make_unique<ServedStream>(*this); });
}

Broker::~Broker() { Close(); }

uint32_t Broker::NextId() { return next_id_.fetch_add(1) + 1; }

std::shared_ptr<Broker::Slot> Broker::Attach(Stream stream) {
  auto slot = std::make_shared<Slot>();
  slot->stream = std::move(stream);
  {
    std::lock_guard lock(mu_);
    if (closed_) return nullptr;
    slot_ = slot;
  }
  cv_.notify_all();
  return slot;
}

void Broker::Detach(const std::shared_ptr<Slot>& slot) {
  bool ended = false;
  {
    std::lock_guard lock(mu_);
    if (slot_ != slot) return;
    slot_.reset();
    ended = !closed_;
  }
  if (ended && stream_ended_) stream_ended_();
}

void Broker::Pump(Stream stream, const std::function<bool(ConnInfo*)>& read) {
  auto slot = Attach(std::move(stream));
  if (!slot) return;
  for (;;) {
    ConnInfo info;
    if (!read(&info)) break;
    Deliver(std::move(info));
  }
  Detach(slot);
  // The stream object dies when we return: no write or cancel may reach it after this.
  std::lock_guard cancelLock(slot->cancelMu);
  std::lock_guard writeLock(slot->writeMu);
  slot->open = false;
}

void Broker::Deliver(ConnInfo info) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    // Announcements nobody dialled in time are dropped.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.info && now - it->second.received > kAnnouncementWait) {
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    uint32_t id = info.ServiceId;
    Pending& p = pending_[id];
    // A repeated announcement of an id not yet dialled does not replace the first.
    if (!p.info) {
      p.info = std::move(info);
      p.received = now;
    }
    // Under the lock: each condition lives on its dial's stack.
    auto [first, last] = waiting_.equal_range(id);
    for (auto it = first; it != last; ++it) it->second->notify_one();
  }
}

Status Broker::Send(const ConnInfo& info, std::chrono::milliseconds wait) {
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return closed_ || slot_ != nullptr; });
    if (closed_) return Fail("broker closed");
    if (!slot_) return Fail("broker: no stream to the other side");
    slot = slot_;
  }
  return Write(*slot, info);
}

Status Broker::Write(Slot& slot, const ConnInfo& info) {
  std::lock_guard writeLock(slot.writeMu);
  if (!slot.open || !slot.stream.write(info)) return Fail("broker: stream to the other side ended");
  return {};
}

std::shared_ptr<Broker::Served> Broker::servedFor(
    const std::vector<std::shared_ptr<grpc::Service>>& services) {
  for (const auto& s : servers_) {
    if (s->services == services) return s;
  }
  return nullptr;
}

std::optional<Status> Broker::AnnounceServed(uint32_t id,
                                             std::vector<std::shared_ptr<grpc::Service>> services) {
  std::sort(services.begin(), services.end());
  ConnInfo info;
  info.ServiceId = id;
  info.Network = "unix";
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Status(Fail("broker closed"));
    // The server is set under mu_ once started, and runs until Close.
    std::shared_ptr<Served> served = servedFor(services);
    if (!served || !served->server || !slot_) return std::nullopt;
    info.Address = served->server->Path();
    slot = slot_;
  }
  return Write(*slot, info);
}

Status Broker::AcceptAndServe(uint32_t id, std::vector<std::shared_ptr<grpc::Service>> services) {
  std::sort(services.begin(), services.end());
  std::vector<grpc::Service*> raw;
  for (const auto& s : services) raw.push_back(s.get());
  std::shared_ptr<Served> served;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("broker closed");
    served = servedFor(services);
    if (!served) {
      served = std::make_shared<Served>();
      served->services = services;
      servers_.push_back(served);
    }
  }
  ConnInfo info;
  info.ServiceId = id;
  info.Network = "unix";
  {
    // Only a start of the same set waits here; a failed start is tried again by the next call.
    std::lock_guard start(served->startMu);
    if (!served->server) {
      KYT_ASSIGN_OR_RETURN(std::unique_ptr<UnixServer> server,
                           UnixServer::Start(place_, ServerCredentials(tls_.get()), raw));
      std::unique_lock lock(mu_);
      if (closed_) {
        lock.unlock();
        server->Stop(std::chrono::milliseconds(0));
        return Fail("broker closed");
      }
      served->server = std::move(server);
    }
    info.Address = served->server->Path();
  }
  return Send(info, kAnnouncementWait);
}

Result<std::shared_ptr<grpc::Channel>> Broker::Dial(uint32_t id, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  ConnInfo info;
  {
    std::unique_lock lock(mu_);
    std::condition_variable announced;
    auto waiting = waiting_.emplace(id, &announced);
    bool got = announced.wait_until(lock, deadline, [&] {
      if (closed_) return true;
      auto it = pending_.find(id);
      return it != pending_.end() && it->second.info.has_value();
    });
    waiting_.erase(waiting);
    if (closed_) return Fail("broker closed");
    if (!got) return Fail(Errorf("timeout waiting for connection info of broker id {}", id));
    auto it = pending_.find(id);
    info = std::move(*it->second.info);
    pending_.erase(it);
  }
  const std::string key = info.Network + '\n' + info.Address;
  // Connecting or connected: a channel in trouble is dialled anew.
  auto usable = [](grpc::Channel& c) {
    grpc_connectivity_state state = c.GetState(false);
    return state != GRPC_CHANNEL_TRANSIENT_FAILURE && state != GRPC_CHANNEL_SHUTDOWN;
  };
  // Under mu_: the usable channel to the address, if there is one.
  auto shared = [&]() -> std::shared_ptr<grpc::Channel> {
    auto it = channels_.find(key);
    return it != channels_.end() && usable(*it->second) ? it->second : nullptr;
  };
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("broker closed");
    if (auto open = shared()) return open;
  }
  KYT_ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel,
                       DialPeer(info.Network, info.Address, tls_.get()));
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("broker closed");
    // A dial of the same address that came first: its channel serves both, and this one, never
    // asked to connect, opens no connection.
    if (auto open = shared()) return open;
    std::erase_if(channels_, [&](const auto& c) { return !usable(*c.second); });
    channels_[key] = channel;
  }
  // It connects meanwhile, while the connect that asked goes on to its device; the first call
  // through it waits for the connection (a host that cannot be reached fails that call).
  (void)channel->GetState(/*try_to_connect=*/true);
  return channel;
}

void Broker::RunClientStream(std::shared_ptr<grpc::Channel> channel) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  threads_.emplace_back([this, channel = std::move(channel)] {
    grpc::ClientContext ctx;
    auto rw = CallBidiStream<ConnInfo, ConnInfo>(channel.get(), kBrokerStreamPath, &ctx);
    // Announcements go out from a thread of their own, back to back: connects announcing at once
    // do not each wait for the write before theirs. A write is taken once it is queued.
    struct Outbox {
      std::mutex mu;
      std::condition_variable ready;
      std::deque<ConnInfo> queue;
      bool closed = false;
    } out;
    auto write = [&] {
      std::unique_lock lock(out.mu);
      for (;;) {
        out.ready.wait_for(lock, std::chrono::seconds(1),
                           [&] { return out.closed || !out.queue.empty(); });
        if (out.closed) return;
        if (out.queue.empty()) continue;
        ConnInfo info = std::move(out.queue.front());
        out.queue.pop_front();
        // More to come: they leave together.
        grpc::WriteOptions options;
        if (!out.queue.empty()) options.set_buffer_hint();
        lock.unlock();
        bool ok = rw->Write(info, options);
        lock.lock();
        if (!ok) {
          out.closed = true;
          out.queue.clear();
          return;
        }
      }
    };
    std::thread writer;
    try {
      writer = std::thread(write);
    } catch (const std::system_error&) {
      // No thread to be had: each announcement is written by its sender, one after another.
    }
    Stream s;
    if (writer.joinable()) {
      s.write = [&out](const ConnInfo& info) {
        std::lock_guard lock(out.mu);
        if (out.closed || out.queue.size() >= kMaxQueuedAnnouncements) return false;
        out.queue.push_back(std::move(*info.CloneVT()));
        out.ready.notify_one();
        return true;
      };
    } else {
      s.write = [&rw](const ConnInfo& info) { return rw->Write(info); };
    }
    s.cancel = [&ctx] { ctx.TryCancel(); };
    Pump(std::move(s), [&rw](ConnInfo* info) { return rw->Read(info); });
    {
      std::lock_guard lock(out.mu);
      out.closed = true;
    }
    out.ready.notify_one();
    ctx.TryCancel();  // a write in flight ends too
    if (writer.joinable()) writer.join();
    rw->Finish();
  });
}

void Broker::EndStream() {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    slot = slot_;
    pending_.clear();
    channels_.clear();
    for (const auto& [id, announced] : waiting_) announced->notify_one();
  }
  cv_.notify_all();
  if (slot) {
    std::lock_guard cancelLock(slot->cancelMu);
    if (slot->open) slot->stream.cancel();
  }
}

void Broker::Close() {
  EndStream();
  std::vector<std::shared_ptr<Served>> servers;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    servers.swap(servers_);
    threads.swap(threads_);
  }
  for (auto& s : servers) {
    std::lock_guard start(s->startMu);
    if (s->server) s->server->Stop(std::chrono::milliseconds(500));
  }
  for (auto& t : threads) t.join();
}

}  // namespace kyt::goplugin
