// A call-queue server on a fresh Unix socket of the test's temporary folder, with a channel to it,
// for the tests of the async calls.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "goplugin/queued_server.h"

namespace kyt::goplugin::testing {

struct QueuedTestServer {
  std::string path;
  std::unique_ptr<QueuedServer> server;
  std::shared_ptr<grpc::Channel> channel;

  // False when the server could not be built.
  bool Start(const std::vector<grpc::Service*>& services,
             size_t answerThreads = QueuedServer::kAnswerThreads) {
    static std::atomic<int> n{0};
    path = (std::filesystem::path(::testing::TempDir()) /
            ("kyt-queued-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".sock"))
               .string();
    std::filesystem::remove(path);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
    server = QueuedServer::Build(builder, services, answerThreads);
    if (!server) return false;
    channel = grpc::CreateChannel("unix:" + path, grpc::InsecureChannelCredentials());
    return true;
  }
  // Stop is true only once every call object of the queue is gone.
  void ExpectStops(std::chrono::milliseconds limit) {
    if (server) {
      EXPECT_TRUE(server->Stop(limit));
    }
    std::filesystem::remove(path);
  }
};

}  // namespace kyt::goplugin::testing
