/*
 * Sends one JSON operation to an AWS service as a signed POST and returns the reply object. Call
 * settles the endpoint, then fetches credentials, signs and sends, so a region without an endpoint
 * fails before credentials are asked for. Failures before a reply carry the service and operation
 * as text; a status outside 200 to 299 becomes an ApiError with the reply's code and message.
 */
#include "vault/aws/client.h"

#include "vault/aws/arn.h"

namespace kyt::vault::aws {

using json = nlohmann::json;

std::string ApiError::Message() const {
  return "operation error " + service_ + ": " + operation_ +
         ", https response error StatusCode: " + std::to_string(status_) +
         ", RequestID: " + request_id_ + ", " + code_ + ": " + message_;
}

// Cuts at the first colon, then drops what stands up to the first "#": "a.b#NotFound:extra"
// becomes "a.b#NotFound", then "NotFound". A code with neither comes back unchanged.
std::string NormalizeErrorCode(std::string_view raw) {
  raw = raw.substr(0, raw.find(':'));
  if (const size_t hash = raw.find('#'); hash != std::string_view::npos) {
    raw = raw.substr(hash + 1);
  }
  return std::string(raw);
}

// A configured endpoint is returned as it stands, without a look at the region; the region must
// fit a partition only when the host name is built from it.
Result<std::string> JsonClient::Endpoint() const {
  if (auto it = cfg_.endpoints.find(service_.env_suffix); it != cfg_.endpoints.end()) {
    return it->second;
  }
  if (auto it = cfg_.endpoints.find(""); it != cfg_.endpoints.end()) return it->second;
  KYT_ASSIGN_OR_RETURN(std::string suffix, DnsSuffixOfRegion(cfg_.region));
  return "https://" + std::string(service_.signing_name) + "." + cfg_.region + "." + suffix + "/";
}

Result<json> JsonClient::Call(const Context& ctx, std::string_view operation,
                              const json& input) const {
  const std::string where =
      "operation error " + std::string(service_.title) + ": " + std::string(operation);
  // Checked even when a configured endpoint needs no region, because Sign takes it too.
  if (cfg_.region.empty()) return Fail(where + ", Invalid Configuration: Missing Region");
  auto url = Endpoint();
  if (!url) return Fail(Error::Wrap(url.error(), where));
  auto creds = cfg_.credentials->Retrieve(ctx);
  if (!creds) {
    return Fail(Error::Wrap(creds.error(), where + ", failed to retrieve credentials"));
  }

  http::Request req{.method = "POST",
                    .url = *url,
                    .body = input.dump(),
                    .deadline = ctx.deadline,
                    .cancelled = ctx.cancelled};
  req.headers.Set("Content-Type", "application/x-amz-json-1.1");
  req.headers.Set("X-Amz-Target", std::string(service_.target) + "." + std::string(operation));
  // Comes after the URL, body and both headers are set, so that Sign gets the finished request;
  // what the signature covers must not change between here and Do.
  if (auto s = Sign(req, *creds, cfg_.region, service_.signing_name, cfg_.clock->WallNow()); !s) {
    return Fail(Error::Wrap(s.error(), where));
  }
  auto res = cfg_.http->Do(req);
  if (!res) return Fail(Error::Wrap(res.error(), where + ", https request failed"));

  // With exceptions off, text that is not JSON gives a discarded value, which is no object: an
  // error reply then still yields an ApiError, a success reply fails below. An empty body counts
  // as {}, so a success without a body returns an empty object.
  json body = res->body.empty() ? json::object() : json::parse(res->body, nullptr, false);
  const std::string request_id(res->headers.Get("X-Amzn-Requestid").value_or(""));
  if (res->status < 200 || res->status >= 300) {
    auto text = [&](const char* k) {
      return body.is_object() && body.contains(k) && body[k].is_string()
                 ? body[k].get<std::string>()
                 : std::string();
    };
    // The header wins, then "__type", then "code"; a field that is absent or not a string reads as
    // empty and lets the next one try.
    std::string code(res->headers.Get("X-Amzn-Errortype").value_or(""));
    if (code.empty()) code = text("__type");
    if (code.empty()) code = text("code");
    std::string message = text("message");
    if (message.empty()) message = text("Message");
    if (code.empty()) code = "UnknownError";
    return Fail(Error(std::make_shared<ApiError>(std::string(service_.title),
                                                 std::string(operation), res->status, request_id,
                                                 NormalizeErrorCode(code), message)));
  }
  if (!body.is_object()) return Fail(where + ", reply is not a JSON object");
  return body;
}

}  // namespace kyt::vault::aws
