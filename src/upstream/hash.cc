/*
 * Reduces the credentials of the settings to one 64-bit number by feeding names and values, in a
 * fixed order, through a running FNV-1a state. Changing a name or the order changes the sums.
 */
#include "upstream/hash.h"

#include <string_view>

namespace kyt::upstream {
namespace {

// FNV-1a 64 over length-prefixed parts, so that field boundaries cannot shift.
class Hasher {
 public:
  void Part(std::string_view s) {
    uint64_t n = s.size();
    // The length goes in low byte first by shifting, so the machine's byte order has no effect:
    // "ab" feeds 2, seven zeros, then 'a' and 'b'.
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(n >> (8 * i)));
    for (char c : s) Byte(static_cast<uint8_t>(c));
  }
  void Field(std::string_view name, std::string_view value) {
    Part(name);
    Part(value);
  }
  uint64_t Sum() const { return h_; }

 private:
  void Byte(uint8_t b) {
    h_ ^= b;
    h_ *= 0x100000001b3ULL;
  }
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

}  // namespace

uint64_t Hash(const ::korvat::kyt::upstream::v1::UpstreamConfig& cfg) {
  Hasher h;
  if (!cfg.HasCreds()) {
    // A lone part keeps missing credentials distinct from present ones whose fields are all empty.
    h.Part("absent");
    return h.Sum();
  }
  const auto& c = cfg.GetCreds();
  h.Part("ServiceAccountCredentials");
  h.Field("zrk", c.Zrk);
  h.Field("parent_zrk", c.ParentZrk);
  h.Field("private_key", c.PrivateKey);
  h.Field("certificate", c.Certificate);
  h.Field("api_endpoint", c.ApiEndpoint);
  h.Field("scope_zrk", c.ScopeZrk);
  h.Field("token", c.Token);
  return h.Sum();
}

}  // namespace kyt::upstream
