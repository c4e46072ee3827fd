// kyt-host: launches the Junos provider, connects it to one device, reads every field of `junos`
// and of each resource it leads to, and prints them as JSON.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "junos/connection/junos_connection.h"
#include "tools/host/ending.h"
#include "tools/host/provider_host.h"
#include "tools/host/terminal.h"

namespace {

using kyt::host::CallText;

// Exit statuses, as the README lists them.
constexpr int kAllRead = 0;
constexpr int kFailed = 1;  // the provider did not start, the connect failed, nothing was read,
                            // or the output could not be written
constexpr int kUsage = 2;
constexpr int kSomeFieldsFailed = 3;

nlohmann::json assetJSON(const tarvoln::providers::v1::Asset& a) {
  nlohmann::json out = {{"id", a.Id}, {"name", a.Name}, {"platformIds", a.PlatformIds}};
  if (a.Platform) {
    out["platform"] = {{"name", a.Platform->Name},       {"title", a.Platform->Title},
                       {"family", a.Platform->Family},   {"kind", a.Platform->Kind},
                       {"version", a.Platform->Version}, {"runtime", a.Platform->Runtime}};
  }
  return out;
}

// "[::1]" as "::1": the provider brackets an address with colons itself.
std::string Unbracketed(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      host.find(':') != std::string::npos)
    return host.substr(1, host.size() - 2);
  return host;
}

int UsageError(const std::string& message) {
  std::cerr << message << "\nRun with --help for more information.\n";
  return kUsage;
}

int Run(int argc, char** argv) {
  CLI::App app{"Reads a Junos device through the provider and prints its facts as JSON"};
  app.set_version_flag("--version", "kyt-host " KYT_VERSION);
  std::string provider = KYT_DEFAULT_PROVIDER;
  std::string hostname, username, password, password_env, identity, log_level;
  app.add_option("--provider", provider, "Provider binary")->default_val(provider);
  app.add_option("--hostname", hostname, "Device host (required); an IPv6 address bare or in []");
  app.add_option("--username", username, "Login user (required)");
  auto* password_opt = app.add_option(
      "--password", password, "Login password (visible to other users; prefer --password-env)");
  app.add_option("--password-env", password_env, "Environment variable holding the password")
      ->excludes(password_opt);
  app.add_option("--identity-file", identity, "SSH private key file");
  // One flag per connection option, checked by the provider's own rules before anything starts.
  std::map<std::string, std::string> option_values;
  for (const auto& o : kyt::junos::kConnectionOptions) {
    std::string name(o.name);
    app.add_option("--" + name, option_values[name],
                   fmt::format("{} (default {})", o.meaning, o.fallback))
        ->check(CLI::Validator(
            [name](std::string& value) -> std::string {
              auto st = kyt::junos::CheckConnectionOption(name, value);
              return st ? std::string() : st.error().Message();
            },
            "", ""));
  }
  app.add_option("--log-level", log_level, "Provider log level")->default_val("warn");
  int in_flight = 8;
  app.add_option("--in-flight", in_flight,
                 "Data requests at once while reading (the device still gets one at a time)")
      ->default_val(in_flight)
      ->check(CLI::Range(1, 64));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and the version are answers (status 0); every other parse error is a usage error.
    // The answer goes out in one write, whose failure is told with its cause.
    std::ostringstream answer;
    const bool answered = app.exit(e, answer, std::cerr) == 0;
    if (!kyt::host::WriteOutput(answer.str())) return kFailed;
    return answered ? kAllRead : kUsage;
  }
  // Checked here rather than by the parser, which would report them before an unknown option.
  if (hostname.empty()) return UsageError("--hostname is required");
  if (username.empty()) return UsageError("--username is required");

  if (!password_env.empty()) {
    const char* v = std::getenv(password_env.c_str());
    if (v == nullptr) return UsageError("environment variable " + password_env + " is not set");
    password = v;
  }

  kyt::host::ProgressLine progress(STDERR_FILENO, isatty(STDERR_FILENO) == 1);
  // Before the first thread, which the launch starts.
  kyt::host::InterruptWatch interrupts([&progress] { progress.Finish(); });
  kyt::host::LaunchOptions launch;
  launch.provider = provider;
  launch.args = {"--log-level", log_level};
  launch.on_log = [&progress](std::string_view line) { progress.Print(line); };
  auto host = kyt::host::ProviderHost::Launch(launch);
  if (!host) {
    std::cerr << host.error().Message() << "\n";
    return kFailed;
  }
  interrupts.SetProvider((*host)->Pid());
  // The host stops the provider itself from here on.
  auto closeProvider = [&] {
    interrupts.SetProvider(0);
    return (*host)->Close();
  };
  std::map<std::string, std::string> flags = {{"hostname", Unbracketed(hostname)},
                                              {"username", username}};
  if (!password.empty()) flags["password"] = password;
  if (!identity.empty()) flags["identity-file"] = identity;
  std::map<std::string, std::string> options;
  for (const auto& [name, value] : option_values) {
    if (app.count("--" + name) == 0) continue;
    // The port goes in as the command line's flag, the way the provider takes it from a host.
    if (name == "port") {
      flags["port"] = value;
    } else {
      options[name] = value;
    }
  }
  // The provider's own rules for the flags, before anything is dialled.
  if (auto parsed = (*host)->ParseCLI(flags); !parsed) {
    closeProvider();
    return UsageError(CallText(parsed.error()));
  }

  auto conn = (*host)->Connect(flags, options);
  if (!conn) {
    interrupts.WaitOutInterrupt();
    std::cerr << CallText(conn.error()) << "\n";
    closeProvider();
    return kFailed;
  }
  uint32_t id = (*conn)->Id;
  nlohmann::json out = {{"connection", id}};
  if ((*conn)->Asset) out["asset"] = assetJSON(*(*conn)->Asset);
  auto asset = (*host)->Get(id, "asset");
  if (asset && (*asset)->Data)
    out["asset"]["purl"] = (*host)->ReadResource(id, "asset", (*asset)->Data->Value)["purl"];
  auto root = (*host)->Get(id, "junos");
  if (!root || !(*root)->Data) {
    interrupts.WaitOutInterrupt();
    std::cerr << "no junos resource: " << (root ? (*root)->Error : CallText(root.error())) << "\n";
    closeProvider();
    return kFailed;
  }
  int asked = 0, failed = 0;
  std::optional<std::string> first_failure;
  auto observe = [&](std::chrono::steady_clock::duration, const kyt::Status& call,
                     std::string_view field_error) {
    ++asked;
    bool read = call && field_error.empty();
    if (!read) {
      ++failed;
      if (!first_failure) first_failure = call ? std::string(field_error) : CallText(call.error());
    }
    progress.Answered(read);
  };
  out["junos"] = (*host)->ReadResource(id, "junos", (*root)->Data->Value, observe, in_flight);
  progress.Finish();
  if (auto st = (*host)->Disconnect(id); !st) {
    interrupts.WaitOutInterrupt();
    std::cerr << "disconnect: " << CallText(st.error()) << "\n";
  }
  int status = closeProvider();
  if (!kyt::host::WriteOutput(kyt::host::TerminalSafeJSON(out, 2) + "\n")) return kFailed;
  if (status != 0) {
    std::cerr << "the provider ended with status " << status << "\n";
    return kFailed;
  }
  if (failed > 0) {
    std::cerr << failed << " of " << asked << " fields failed; first: " << *first_failure << "\n";
    return kSomeFieldsFailed;
  }
  return kAllRead;
}

}  // namespace

int main(int argc, char** argv) { return kyt::host::CloseOutput(Run(argc, argv)); }
