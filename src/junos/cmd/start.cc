/*
 * Turns the command line into a log level, then blocks in the plug-in server until it ends. The
 * logger is set up before parsing, and its level is applied only once the options have parsed.
 */
#include "junos/cmd/start.h"

#include <CLI/CLI.hpp>

#include "goplugin/server.h"
#include "logger/logger.h"
#include "logger/writer.h"
#include "plugin/grpc_adapter.h"

namespace kyt::junos::cmd {

int Start(const std::vector<std::string>& args, std::shared_ptr<plugin::ProviderPlugin> impl) {
  logger::CliCompactLogger(logger::LogOutputWriter());

  CLI::App app{"Junos provider"};
  std::string level = "warn";
  app.add_option("--log-level", level, "Log level")->default_val("warn");
  std::vector<std::string> positional;  // accepted and ignored
  app.add_option("args", positional);
  // Skips the program name; with no arguments at all the range is empty instead of starting past
  // the end.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  std::reverse(rest.begin(), rest.end());  // CLI11 takes its vector form last-first
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    // CLI11 throws for a help request too, with status 0; its other codes become 2.
    return status == 0 ? 0 : 2;
  }
  logger::ApplyLevelOption(level);

  goplugin::ServeConfig config;
  // The captured shared pointer keeps the implementation alive for as long as the config holds
  // this callback.
  config.services = [impl](int, goplugin::Broker& broker)
      -> Result<std::vector<std::unique_ptr<grpc::Service>>> {
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(plugin::ProviderPluginImpl{impl}.GRPCServer(plugin::BrokerOpsOf(broker)));
    return services;
  };
  return goplugin::Serve(config);
}

}  // namespace kyt::junos::cmd
