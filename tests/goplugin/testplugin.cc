// A minimal plug-in for the framework's process-level and interop tests. Its one service,
// Test/Roundtrip, dials the caller's callback through the broker, calls Callback/Echo there and
// answers with what came back; on the way it writes a marker to its standard output and error.
// With KYT_TESTPLUGIN_CLASH set its services clash with the framework's; with
// KYT_TESTPLUGIN_THREADS it prints how many threads it had when the line went out; with
// KYT_TESTPLUGIN_BURST=N each call first prints N numbered lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <variant>

#include <grpcpp/client_context.h>

#include "goplugin/command_line.h"
#include "goplugin/paths.h"
#include "goplugin/server.h"
#include "goplugin/service.h"
#include "goplugin/testing.kyt.h"

namespace gp = kyt::goplugin;
using gp::testing::EchoReply;
using gp::testing::EchoRequest;

int main(int argc, char** argv) {
  auto cl = gp::ParseCommandLine(argc, argv);
  if (auto* code = std::get_if<int>(&cl)) return *code;

  gp::ServeConfig config;
  config.services =
      [](int, gp::Broker& broker) -> kyt::Result<std::vector<std::unique_ptr<grpc::Service>>> {
    // Made right after the handshake line: how many threads the process had by then.
    if (std::getenv("KYT_TESTPLUGIN_THREADS") != nullptr) {
      std::error_code ec;
      auto tasks = std::filesystem::directory_iterator("/proc/self/task", ec);
      std::printf("threads-at-line:%ld\n", static_cast<long>(std::distance(tasks, {})));
      std::fflush(stdout);
    }
    auto table = std::make_unique<gp::MethodTable>();
    table->AddUnary<EchoRequest, EchoReply>(
        "/kyt.goplugin.testing.Test/Roundtrip",
        [&broker](grpc::ServerContext*, const EchoRequest& req, EchoReply* res) {
          // A burst of numbered lines ahead of the marker, far longer than one stdio chunk.
          if (const char* burst = std::getenv("KYT_TESTPLUGIN_BURST")) {
            for (int i = 0, n = std::atoi(burst); i < n; ++i) std::printf("line-%06d\n", i);
          }
          std::printf("stdout-marker:%s\n", req.Text.c_str());
          std::fflush(stdout);
          std::fprintf(stderr, "stderr-marker:%s\n", req.Text.c_str());
          auto wait = req.DialWaitMs ? std::chrono::milliseconds(req.DialWaitMs)
                                     : gp::Broker::kAnnouncementWait;
          auto channel = broker.Dial(req.BrokerId, wait);
          if (!channel)
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, channel.error().Message());
          grpc::ClientContext ctx;
          ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
          EchoRequest call;
          call.Text = req.Text;
          EchoReply back;
          grpc::Status st = gp::CallUnary((*channel).get(), "/kyt.goplugin.testing.Callback/Echo",
                                          &ctx, call, &back);
          if (!st.ok()) return st;
          res->Text = "plugin got: " + back.Text;
          return grpc::Status::OK;
        });
    std::vector<std::unique_ptr<grpc::Service>> out;
    out.push_back(std::move(table));
    // A method the framework serves already: the gRPC server then cannot be built.
    if (std::getenv("KYT_TESTPLUGIN_CLASH") != nullptr) {
      auto clash = std::make_unique<gp::MethodTable>();
      clash->AddUnary<EchoRequest, EchoReply>(
          gp::kHealthCheckPath,
          [](grpc::ServerContext*, const EchoRequest&, EchoReply*) { return grpc::Status::OK; });
      out.push_back(std::move(clash));
    }
    return out;
  };
  config.onFailure = [](std::string_view what, const kyt::Error& cause) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 cause.Message().c_str());
  };
  return gp::Serve(config);
}
