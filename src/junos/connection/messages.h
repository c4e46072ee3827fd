// The NETCONF texts this client sends and the decoding of what the device sends back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace kyt::junos {

inline constexpr std::string_view kBase10 = "urn:ietf:params:netconf:base:1.0";
inline constexpr std::string_view kBase11 = "urn:ietf:params:netconf:base:1.1";
inline constexpr std::string_view kNetconfNamespace = "urn:ietf:params:xml:ns:netconf:base:1.0";

// The client hello, exactly as sent (before framing).
std::string_view ClientHello();

// A fresh random version-4 UUID in lower-case hexadecimal.
std::string NewMessageID();

// The rpc envelope around a request text, which goes in verbatim.
std::string Envelope(std::string_view message_id, std::string_view request);

struct Hello {
  std::string session_id;
  std::vector<std::string> capabilities;
};
Result<Hello> ParseHello(std::string_view xml);

// True when the device offers base 1.1, which switches both directions to chunked framing.
bool OffersChunked(const Hello& hello);

// A decoded rpc-reply: its raw inner XML and where a sole data element's content lies in it.
struct Reply {
  std::string data;
  // Content of the data element when `data` is exactly one data element (any prefix, carrying at
  // most namespace declarations) with white space around it; offsets into `data`.
  bool has_wrapper = false;
  std::size_t wrapped_begin = 0;
  std::size_t wrapped_end = 0;
};

// Decodes a reply message; a device-reported error of severity "error" fails it.
Result<Reply> ParseReply(std::string_view xml);

// Removes every default-namespace declaration (with the white space before it).
void StripDefaultNamespaces(std::string& xml);

// The configuration data of a get-config reply, unwrapped from its data element.
std::string ConfigData(const Reply& reply);

}  // namespace kyt::junos
