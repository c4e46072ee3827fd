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
// Decodes the device's hello (ill-formed UTF-8 repaired as in replies).
Result<Hello> ParseHello(std::string_view xml);

// True when the device offers base 1.1, which switches both directions to chunked framing.
bool OffersChunked(const Hello& hello);

// A decoded rpc-reply, held as "<rpc-reply>", its raw inner XML and "</rpc-reply>" in the buffer
// the message arrived in.
struct Reply {
  std::string wrapped;
  // Where the content of a sole data element lies in data() when data() is exactly one data
  // element (any prefix, carrying at most namespace declarations) with white space around it.
  bool has_data_element = false;
  std::size_t content_begin = 0;
  std::size_t content_end = 0;

  // The raw inner XML of the rpc-reply.
  std::string_view data() const;
};

// A message that cannot be the reply awaited: a reply echoing another request's message-id, or
// an element other than rpc-reply and notification. The stream is out of step with the requests,
// so the session cannot go on.
class OutOfStep final : public ErrorNode {
 public:
  explicit OutOfStep(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

// The failure of a message that is a notification: it answers no request and is skipped.
const Error& NotificationMessage();

// Decodes a whole reply message, taking over its buffer; each ill-formed UTF-8 sequence becomes
// U+FFFD first. Given the message-id of the request awaited, a reply must echo it or carry none.
// A device-reported error of severity "error" fails it.
Result<Reply> ParseReply(std::string message, std::string_view message_id = {});

// Removes every default-namespace declaration (with the white space before it), in place.
void StripDefaultNamespaces(std::string& xml);

// "<rpc-reply>", the content of the reply's data element (or all its data when there is no such
// element) and "</rpc-reply>", in the reply's own buffer.
std::string ConfigData(Reply reply);

}  // namespace kyt::junos
