// The AWS client configuration as the standard default loader makes it from the environment: the
// region, a cached credential chain, endpoint overrides and the HTTP clients.
//
// Region: AWS_REGION, AWS_DEFAULT_REGION, then the profile's "region". Credentials, first hit wins:
// AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY (+AWS_SESSION_TOKEN); the profile's static keys
// (AWS_PROFILE, AWS_DEFAULT_PROFILE or "default", in AWS_SHARED_CREDENTIALS_FILE and
// AWS_CONFIG_FILE); container credentials (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI);
// instance metadata (IMDSv2, unless AWS_EC2_METADATA_DISABLED=true). A profile that would run a
// command (credential_process) or needs a role or single sign-on fails instead. Endpoints:
// AWS_ENDPOINT_URL_<SERVICE>, then AWS_ENDPOINT_URL. AWS_CA_BUNDLE names extra trusted CAs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/client.h"
#include "utils/clock.h"
#include "utils/error.h"
#include "vault/aws/sigv4.h"
#include "vault/vault.h"

namespace kyt::vault::aws {

// One named section of the shared files, the credentials file's keys over the config file's.
using Profile = std::map<std::string, std::string, std::less<>>;

// The credential chain with its cache; shared by every copy of a configuration.
class CredentialsProvider {
 public:
  CredentialsProvider(std::string profile_name, Profile profile,
                      std::shared_ptr<http::Client> metadata_http, const Clock& clock);

  // Cached credentials while they are fresh; otherwise the chain is walked again.
  Result<Credentials> Retrieve(const Context& ctx);

 private:
  Result<Credentials> Resolve(const Context& ctx);

  const std::string profile_name_;
  const Profile profile_;
  const std::shared_ptr<http::Client> metadata_http_;
  const Clock& clock_;
  std::mutex mu_;
  std::optional<Credentials> cached_;
};

struct Config {
  std::string region;
  std::shared_ptr<CredentialsProvider> credentials;
  std::shared_ptr<http::Client> http;
  // Per environment suffix ("SECRETS_MANAGER", "SSM") and "" for AWS_ENDPOINT_URL.
  std::map<std::string, std::string, std::less<>> endpoints;
  const Clock* clock = &RealClock();  // dates the signatures
};

// Reads the environment and the shared files. Fails on a shared file that does not parse and on a
// profile named by AWS_PROFILE that neither file holds. `clock` outlives the configuration.
Result<Config> LoadDefaultConfig(const Clock& clock = RealClock());

// Whether a container credentials URL may name this host (as ParseUrl gives it) over plain HTTP:
// "localhost", an IPv4 address in 127.0.0.0/8, [::1], and the container agents' addresses
// 169.254.170.2 (ECS), 169.254.170.23 and [fd00:ec2::23] (EKS Pod Identity). Names are not
// resolved, so no other name passes.
bool ContainerHostAllowedOverHttp(std::string_view host);

// The shared files' INI text: [default], [profile NAME] (config) or [NAME] (credentials).
Result<std::map<std::string, Profile, std::less<>>> ParseSharedFile(std::string_view text,
                                                                    bool config_file);

}  // namespace kyt::vault::aws
