// A loopback peer for Google's APIs: the OAuth token endpoint (checks the RS256 assertion with the
// service account's public key, or the refresh token), the metadata server, Secret Manager, Cloud
// Storage (objects, generations, preconditions, object policies) and Cloud KMS (a key of its own
// that binds the additional data). Every API call must carry a token it issued.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/testing/loopback.h"

namespace kyt::testing {

class FakeGcp {
 public:
  struct Object {
    std::string body;
    long long generation = 0;
    long long metageneration = 1;
    std::map<std::string, std::string> metadata;
    std::string cache_control;
    std::vector<std::string> readers;  // roles/storage.legacyObjectReader
  };

  explicit FakeGcp(LoopbackServer& server);
  ~FakeGcp();

  // A new service account key file (PKCS#8 RSA) whose token_uri points at this peer.
  std::string ServiceAccountKeyFile(const std::string& url) const;
  std::string AuthorizedUserFile(const std::string& url) const;

  void PutSecret(const std::string& project, const std::string& name, const std::string& data,
                 bool bad_checksum = false);
  // The KMS key this peer knows; others are refused.
  static constexpr const char* kKey = "projects/p/locations/global/keyRings/r/cryptoKeys/k";
  // Wraps like its KMS endpoint, for envelopes made in a test.
  std::string Wrap(const std::string& dek, const std::string& aad) const;

  // From now on KMS answers 200 with this body instead of doing its work (nullopt: works again).
  void SetKmsReply(std::optional<std::string> body);

  std::optional<Object> object(const std::string& bucket, const std::string& name) const;
  // Every stored generation of the name, oldest first.
  std::vector<long long> generations(const std::string& bucket, const std::string& name) const;
  void PutObject(const std::string& bucket, const std::string& name, Object o);
  void AddBucket(const std::string& bucket);
  std::vector<std::string> requests() const;  // "METHOD path" in order

 private:
  bool Authorized(const httplib::Request& req, httplib::Response& res);
  void Token(const httplib::Request& req, httplib::Response& res);

  EVP_PKEY* sa_key_ = nullptr;
  std::string kms_key_;  // 32 bytes
  mutable std::mutex mu_;
  std::set<std::string> buckets_;
  // bucket -> name -> generation -> object
  std::map<std::string, std::map<std::string, std::map<long long, Object>>> objects_;
  std::map<std::string, std::pair<std::string, bool>> secrets_;
  std::vector<std::string> requests_;
  std::optional<std::string> kms_reply_;
  long long next_generation_ = 1000;
};

}  // namespace kyt::testing
