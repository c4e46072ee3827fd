// One AWS service spoken in JSON 1.1: POST / with X-Amz-Target, signed with Signature Version 4.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "utils/error.h"
#include "vault/aws/config.h"
#include "vault/vault.h"

namespace kyt::vault::aws {

// A service's error reply, found with Error::As.
class ApiError final : public ErrorNode {
 public:
  ApiError(std::string service, std::string operation, long status, std::string request_id,
           std::string code, std::string message)
      : service_(std::move(service)),
        operation_(std::move(operation)),
        status_(status),
        request_id_(std::move(request_id)),
        code_(std::move(code)),
        message_(std::move(message)) {}

  // "operation error Secrets Manager: CreateSecret, https response error StatusCode: 400,
  // RequestID: R, ResourceExistsException: ..."
  std::string Message() const override;
  const std::string& Code() const { return code_; }
  long Status() const { return status_; }

 private:
  std::string service_, operation_;
  long status_;
  std::string request_id_, code_, message_;
};

struct Service {
  std::string_view title;         // "Secrets Manager"
  std::string_view signing_name;  // "secretsmanager", also the host's first label
  std::string_view target;        // "secretsmanager", X-Amz-Target's prefix
  std::string_view env_suffix;    // "SECRETS_MANAGER" in AWS_ENDPOINT_URL_SECRETS_MANAGER
};

inline constexpr Service kSecretsManager{"Secrets Manager", "secretsmanager", "secretsmanager",
                                         "SECRETS_MANAGER"};
inline constexpr Service kSsm{"SSM", "ssm", "AmazonSSM", "SSM"};

class JsonClient {
 public:
  JsonClient(const Service& service, Config cfg) : service_(service), cfg_(std::move(cfg)) {}

  // The reply's JSON object; a service error becomes an ApiError.
  Result<nlohmann::json> Call(const Context& ctx, std::string_view operation,
                              const nlohmann::json& input) const;

  // https://SERVICE.REGION.SUFFIX/, or the configured override.
  Result<std::string> Endpoint() const;

 private:
  const Service& service_;
  Config cfg_;
};

// The error name as services send it ("aws.protocols#ResourceExistsException:http://...").
std::string NormalizeErrorCode(std::string_view raw);

}  // namespace kyt::vault::aws
