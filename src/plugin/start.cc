#include "plugin/start.h"

#include <variant>

#include "goplugin/command_line.h"
#include "goplugin/server.h"
#include "logger/logger.h"
#include "plugin/grpc_adapter.h"

namespace kyt::plugin {

int Start(int argc, const char* const* argv, std::shared_ptr<ProviderPlugin> impl) {
  logger::CliCompactLogger(logger::LogOutputWriter());
  auto cl = goplugin::ParseCommandLine(argc, argv);
  if (auto* status = std::get_if<int>(&cl)) return *status;
  logger::ApplyLevelOption(std::get<goplugin::CommandLine>(cl).logLevel);

  ProviderPluginImpl plugin{std::move(impl)};
  goplugin::ServeConfig config;
  config.services =
      [&plugin](int,
                goplugin::Broker& broker) -> Result<std::vector<std::unique_ptr<grpc::Service>>> {
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(plugin.GRPCServer(BrokerOpsOf(broker)));
    return services;
  };
  return goplugin::Serve(config);
}

}  // namespace kyt::plugin
