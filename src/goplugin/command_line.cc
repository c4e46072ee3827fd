#include "goplugin/command_line.h"

#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>

namespace kyt::goplugin {

std::variant<CommandLine, int> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine out;
  CLI::App app(argc > 0 && argv[0] != nullptr ? argv[0] : "provider");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.add_option("--log-level", out.logLevel, "Log level")->default_val("warn")->expected(1);
  std::vector<std::string> positional;
  app.add_option("args", positional)->expected(0, -1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cerr << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.help() << e.what() << "\n";
    return 2;
  }
  return out;
}

}  // namespace kyt::goplugin
