// A minimal provider on the framework, for process-level and interop tests: the provider service
// with a test resource layer (resources with text fields and one lazily computed field "lazy"),
// served through the plug-in process layer. Connect adds a runtime for the asset's first
// connection and answers the name "test"; MockConnect fails after the callback was dialled.
#include <memory>
#include <variant>

#include "fixture.h"
#include "goplugin/command_line.h"
#include "goplugin/server.h"
#include "logger/logger.h"
#include "plugin/grpc_adapter.h"

namespace gp = kyt::goplugin;

int main(int argc, char** argv) {
  kyt::logger::CliCompactLogger(kyt::logger::LogOutputWriter());
  auto cl = gp::ParseCommandLine(argc, argv);
  if (auto* code = std::get_if<int>(&cl)) return *code;
  kyt::logger::ApplyLevelOption(std::get<gp::CommandLine>(cl).logLevel);

  kyt::plugin::ProviderPluginImpl plugin{std::make_shared<kyt::plugin::testing::TestProvider>()};
  gp::ServeConfig config;
  config.services = [&plugin](int, gp::Broker& broker)
      -> kyt::Result<std::vector<std::unique_ptr<grpc::Service>>> {
    std::vector<std::unique_ptr<grpc::Service>> out;
    out.push_back(plugin.GRPCServer(kyt::plugin::BrokerOpsOf(broker)));
    return out;
  };
  return gp::Serve(config);
}
