// A loopback peer that answers like Secrets Manager and Parameter Store: it checks each request's
// Signature Version 4 from the bytes it received, the JSON 1.1 headers and the request token, and
// answers with the services' error JSON.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/testing/loopback.h"

namespace kyt::testing {

class FakeAws {
 public:
  struct Key {
    std::string secret;
    std::string session_token;  // required when not empty
  };
  struct Call {
    std::string target;
    std::string region;  // of the credential scope
    std::string service;
    std::string body;
    std::string signed_headers;
  };
  struct StoredSecret {
    std::string arn;
    std::optional<std::string> text;
    std::optional<std::string> binary;  // raw bytes
    std::string kms_key_id;
    int version = 0;
  };

  explicit FakeAws(LoopbackServer& server);

  void AddKey(const std::string& access_key_id, Key key);
  void PutSecretString(const std::string& name, const std::string& region, const std::string& text);
  void PutParameter(const std::string& name, const std::string& value);

  std::vector<Call> calls() const;
  std::optional<StoredSecret> secret(const std::string& name) const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  // The service's error, or none when the signature holds.
  std::optional<std::pair<int, std::string>> CheckSignature(const httplib::Request& req,
                                                            Call& call) const;

  mutable std::mutex mu_;
  std::map<std::string, Key> keys_;
  std::map<std::string, StoredSecret> secrets_;  // by name
  std::map<std::string, std::string> parameters_;
  std::vector<Call> calls_;
};

}  // namespace kyt::testing
