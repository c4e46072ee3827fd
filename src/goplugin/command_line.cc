#include "goplugin/command_line.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string_view>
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
  // CLI11 reads "--log-level=" as a missing value; here the empty text is a value (no level),
  // so it is handed over as a separate empty argument. "--log-level" alone stays an error.
  std::vector<const char*> args(argv, argv + std::max(argc, 0));
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == nullptr || std::string_view(args[i]) == "--") break;
    if (std::string_view(args[i]) == "--log-level=") {
      args[i] = "--log-level";
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, "");
      ++i;
    }
  }
  try {
    app.parse(static_cast<int>(args.size()), args.data());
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
