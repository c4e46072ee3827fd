// AWS Signature Version 4 for requests with a JSON body.
//
// Every header of the request is signed, Host included (it is set on the request so that what is
// signed is what goes out). Query parameters are signed in sorted order; the path is encoded once
// more, as for every service but S3.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "utils/error.h"

namespace kyt::vault::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // temporary credentials only
  // When the credentials stop working; none for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expires;
};

// YYYYMMDDTHHMMSSZ in UTC.
std::string AmzDate(std::chrono::system_clock::time_point t);

// The parts of the canonical request; `headers` are lower-cased, trimmed, sorted and joined here.
struct CanonicalParts {
  std::string method;
  std::string path;   // as sent, percent-encoded
  std::string query;  // as sent, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload;
};

// The canonical request text; `signed_headers` receives the ";"-joined header names.
std::string CanonicalRequest(const CanonicalParts& parts, std::string* signed_headers);
std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request);
// kSigning for the day, region and service.
std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service);
// Lower-case hex signature of the parts at the time given by `amz_date`.
std::string Signature(const CanonicalParts& parts, std::string_view secret,
                      std::string_view amz_date, std::string_view region, std::string_view service,
                      std::string* signed_headers);

// Sets Host, X-Amz-Date, X-Amz-Security-Token (temporary credentials) and Authorization.
Status Sign(http::Request& request, const Credentials& creds, std::string_view region,
            std::string_view service, std::chrono::system_clock::time_point now);

}  // namespace kyt::vault::aws
