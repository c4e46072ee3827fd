// Standard output and error of the plug-in after the handshake: both are pipes whose contents go
// to the host in chunks over the standard-I/O stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "goplugin/controller.kyt.h"
#include "goplugin/paths.h"
#include "goplugin/service.h"
#include "goplugin/stdio.kyt.h"
#include "utils/error.h"

namespace kyt::goplugin {

class StdioForwarder {
 public:
  // Output not yet taken by the host beyond this many bytes is dropped, oldest first, so that a
  // host that never opens the stream cannot block the process's writes.
  static constexpr size_t kMaxBacklog = 1 << 20;
  static constexpr size_t kChunk = 1024;

  StdioForwarder();
  ~StdioForwarder();
  StdioForwarder(const StdioForwarder&) = delete;
  StdioForwarder& operator=(const StdioForwarder&) = delete;

  // Makes the two pipes; nothing changes for the process yet.
  Status Prepare();
  // Puts the pipes in place of file descriptors 1 and 2 and starts reading them. The process's
  // own streams stay open apart, for the handshake line and for a failure before serving, until
  // KeepRedirected or Restore.
  Status Redirect();
  // The process's own standard output, after Redirect.
  int OwnStdout() const { return own_fds_[0]; }
  // Serving began: the streams go to the host from here on, and the process's own ones are closed.
  void KeepRedirected();
  // A failure before serving: stops, and gives the process its own streams back so that the
  // failure reaches them.
  void Restore();
  // Stops reading and ends open streams; output still in the pipes is dropped.
  void Stop();

  grpc::Service* Service() { return &service_; }
  // Bytes dropped so far because nobody took them.
  size_t Dropped() const { return dropped_.load(); }

 private:
  class Served;

  void ReadLoop(int outFd, int errFd);

  MethodTable service_;
  std::mutex mu_;
  std::deque<StdioData> queue_;
  // The open streams, each woken when a chunk comes or the forwarder stops.
  std::vector<std::shared_ptr<StreamHandle>> streams_;
  size_t queued_ = 0;
  bool stopping_ = false;
  std::atomic<size_t> dropped_{0};
  std::thread reader_;
  bool reader_started_ = false;
  int read_fds_[2] = {-1, -1};
  int write_fds_[2] = {-1, -1};
  int own_fds_[2] = {-1, -1};  // the process's own 1 and 2 while redirected, until kept
  int wake_fd_ = -1;           // an eventfd: readable once Stop began, so the reader ends at once
};

}  // namespace kyt::goplugin
