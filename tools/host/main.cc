// kyt-host: launches the Junos provider, connects it to one device, reads every field of `junos`
// and of each resource it leads to, and prints them as JSON.
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/host/provider_host.h"

namespace {

nlohmann::json assetJSON(const tarvoln::providers::v1::Asset& a) {
  nlohmann::json out = {{"id", a.Id}, {"name", a.Name}, {"platformIds", a.PlatformIds}};
  if (a.Platform) {
    out["platform"] = {{"name", a.Platform->Name},       {"title", a.Platform->Title},
                       {"family", a.Platform->Family},   {"kind", a.Platform->Kind},
                       {"version", a.Platform->Version}, {"runtime", a.Platform->Runtime}};
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reads a Junos device through the provider and prints its facts as JSON"};
  std::string provider = KYT_DEFAULT_PROVIDER;
  std::string hostname, username, password, password_env, identity, port, known_hosts, log_level;
  app.add_option("--provider", provider, "Provider binary")->default_val(provider);
  app.add_option("--hostname", hostname, "Device host")->required();
  app.add_option("--port", port, "NETCONF port (830 when empty)");
  app.add_option("--username", username, "Login user")->required();
  app.add_option("--password", password,
                 "Login password (visible to other users; prefer --password-env)");
  app.add_option("--password-env", password_env, "Environment variable holding the password");
  app.add_option("--identity-file", identity, "SSH private key file");
  app.add_option("--known-hosts-file", known_hosts, "Known hosts file for the device's host key");
  app.add_option("--log-level", log_level, "Provider log level")->default_val("warn");
  int in_flight = 8;
  app.add_option("--in-flight", in_flight,
                 "Data requests at once while reading (the device still gets one at a time)")
      ->default_val(in_flight)
      ->check(CLI::Range(1, 64));
  CLI11_PARSE(app, argc, argv);

  if (!password_env.empty()) {
    const char* v = std::getenv(password_env.c_str());
    if (v == nullptr) {
      std::cerr << "environment variable " << password_env << " is not set\n";
      return 2;
    }
    password = v;
  }

  kyt::host::LaunchOptions launch;
  launch.provider = provider;
  launch.args = {"--log-level", log_level};
  launch.on_log = [](std::string_view line) { std::cerr << line << "\n"; };
  auto host = kyt::host::ProviderHost::Launch(std::move(launch));
  if (!host) {
    std::cerr << host.error().Message() << "\n";
    return 1;
  }
  std::map<std::string, std::string> flags = {{"hostname", hostname}, {"username", username}};
  if (!password.empty()) flags["password"] = password;
  if (!identity.empty()) flags["identity-file"] = identity;
  if (!port.empty()) flags["port"] = port;
  std::map<std::string, std::string> options;
  if (!known_hosts.empty()) options["known-hosts-file"] = known_hosts;

  auto conn = (*host)->Connect(flags, options);
  if (!conn) {
    std::cerr << "connect failed: " << conn.error().Message() << "\n";
    (*host)->Close();
    return 1;
  }
  uint32_t id = (*conn)->Id;
  nlohmann::json out = {{"connection", id}};
  if ((*conn)->Asset) out["asset"] = assetJSON(*(*conn)->Asset);
  auto asset = (*host)->Get(id, "asset");
  if (asset && (*asset)->Data)
    out["asset"]["purl"] = (*host)->ReadResource(id, "asset", (*asset)->Data->Value)["purl"];
  auto root = (*host)->Get(id, "junos");
  if (!root || !(*root)->Data) {
    std::cerr << "no junos resource: " << (root ? (*root)->Error : root.error().Message()) << "\n";
    (*host)->Close();
    return 1;
  }
  out["junos"] = (*host)->ReadResource(id, "junos", (*root)->Data->Value, {}, in_flight);
  if (auto st = (*host)->Disconnect(id); !st)
    std::cerr << "disconnect: " << st.error().Message() << "\n";
  int status = (*host)->Close();
  std::cout << out.dump(2) << "\n";
  return status == 0 ? 0 : 1;
}
