#include "junos/connection/messages.h"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "junos/device/device.h"
#include "utils/panic.h"
#include "utils/strings.h"
#include "xml/decoder.h"

namespace kyt::junos {

std::string_view ClientHello() {
  static const std::string hello = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<hello xmlns=\"{}\"><capabilities><capability>{}</capability>"
      "<capability>{}</capability></capabilities></hello>",
      kNetconfNamespace, kBase10, kBase11);
  return hello;
}

std::string NewMessageID() {
  auto id = crypto::UuidV4();
  // A failing system random source leaves nothing safe to fall back on.
  if (!id) throw Panic("random source failed");
  return std::move(*id);
}

std::string Envelope(std::string_view message_id, std::string_view request) {
  return fmt::format("<rpc message-id=\"{}\" xmlns=\"{}\">{}</rpc>", message_id, kNetconfNamespace,
                     request);
}

Result<Hello> ParseHello(std::string_view xml) {
  static const xml::Record<Hello> record = [] {
    xml::Record<Hello> r;
    r.Text("session-id", &Hello::session_id).Texts("capabilities/capability", &Hello::capabilities);
    return r;
  }();
  std::string text(xml);
  ReplaceInvalidUtf8(text);
  xml::DocumentInfo info;
  KYT_ASSIGN_OR_RETURN(Hello hello, record.Decode(text, {}, &info));
  if (info.root_name != "hello") {
    return Fail(fmt::format("expected a hello element, got {}", EscapeShown(info.root_name)));
  }
  return hello;
}

bool OffersChunked(const Hello& hello) {
  for (const auto& c : hello.capabilities) {
    if (c.find(kBase11) != std::string::npos) return true;
  }
  return false;
}

namespace {

struct RpcErrorElement {
  std::string severity;
  std::string message;
};
struct ReplyRecord {
  std::vector<RpcErrorElement> errors;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

Error OutOfStepError(std::string message) {
  return Error(std::make_shared<OutOfStep>(std::move(message)));
}

}  // namespace

namespace {
constexpr std::string_view kOpen = "<rpc-reply>";
constexpr std::string_view kClose = "</rpc-reply>";
}  // namespace

std::string_view Reply::data() const {
  return std::string_view(wrapped).substr(kOpen.size(),
                                          wrapped.size() - kOpen.size() - kClose.size());
}

const Error& NotificationMessage() {
  static const Error e = Error::New("a notification, not a reply");
  return e;
}

Result<Reply> ParseReply(std::string message, std::string_view message_id) {
  static const xml::Record<ReplyRecord> record = [] {
    xml::Record<RpcErrorElement> e;
    e.Text("error-severity", &RpcErrorElement::severity)
        .Text("error-message", &RpcErrorElement::message);
    xml::Record<ReplyRecord> r;
    r.Many("rpc-error", &ReplyRecord::errors, e);
    return r;
  }();
  // Device text may hold bytes that are not UTF-8. The message is whole here, chunks joined, so a
  // sequence split by a chunk boundary is seen entire.
  ReplaceInvalidUtf8(message);
  xml::DocumentInfo info;
  KYT_ASSIGN_OR_RETURN(const ReplyRecord decoded, record.Decode(message, {}, &info));
  if (info.root_name == "notification") return Fail(NotificationMessage());
  if (info.root_name != "rpc-reply") {
    return Fail(OutOfStepError(
        fmt::format("expected an rpc-reply element, got {}", EscapeShown(info.root_name))));
  }
  if (!message_id.empty()) {
    for (const auto& [name, value] : info.root_attributes) {
      if (name == "message-id" && value != message_id) {
        return Fail(OutOfStepError(fmt::format("expected the reply to message-id {}, got one to {}",
                                               Quote(message_id), QuoteShown(value))));
      }
    }
  }
  for (const auto& e : decoded.errors) {
    if (e.severity == "error") return Fail(NewRpcError(e.message));
  }
  Reply reply;
  std::size_t begin = info.inner_begin;
  std::size_t len = info.inner_end - info.inner_begin;
  // The start tag holds at least as many bytes as "<rpc-reply>" and the end tag as many as
  // "</rpc-reply>", so the inner XML moves left inside the message's own buffer.
  if (begin >= kOpen.size() && message.size() - info.inner_end >= kClose.size()) {
    std::memmove(message.data() + kOpen.size(), message.data() + begin, len);
    message.replace(0, kOpen.size(), kOpen);
    message.replace(kOpen.size() + len, kClose.size(), kClose);
    message.resize(kOpen.size() + len + kClose.size());
    reply.wrapped = std::move(message);
  } else {  // an empty <rpc-reply/>
    reply.wrapped.reserve(kOpen.size() + len + kClose.size());
    reply.wrapped.append(kOpen).append(message, begin, len).append(kClose);
  }
  const auto& c = info.first_child;
  if (info.child_elements == 1 && !info.loose_text && c.local_name == "data" &&
      c.only_namespace_attributes) {
    std::string_view data = reply.data();
    std::size_t b = c.inner_begin - info.inner_begin;
    std::size_t e = c.inner_end - info.inner_begin;
    while (b < e && IsSpace(data[b])) ++b;
    while (e > b && IsSpace(data[e - 1])) --e;
    reply.has_data_element = true;
    reply.content_begin = b;
    reply.content_end = e;
  }
  return reply;
}

// Removes every match of \s+xmlns="[^"]*" (RE2's \s: blank, tab, line feed, form feed, carriage
// return), leftmost first, without a regex pass over every reply. Matches only shorten the text,
// so it is rewritten in place.
void StripDefaultNamespaces(std::string& xml) {
  static constexpr std::string_view kDecl = "xmlns=\"";
  std::size_t at = xml.find(kDecl);
  if (at == std::string::npos) return;
  std::size_t out = 0;     // xml[0, out) is the result so far
  std::size_t copied = 0;  // input before this is consumed
  for (; at != std::string::npos; at = xml.find(kDecl, at + 1)) {
    if (at == 0 || at <= copied || !IsSpace(xml[at - 1])) continue;
    std::size_t close = xml.find('"', at + kDecl.size());
    if (close == std::string::npos) break;  // no later declaration can close either
    std::size_t begin = at;
    while (begin > copied && IsSpace(xml[begin - 1])) --begin;
    if (out != copied) std::memmove(xml.data() + out, xml.data() + copied, begin - copied);
    out += begin - copied;
    copied = close + 1;
    at = close;
  }
  if (copied == 0) return;
  std::memmove(xml.data() + out, xml.data() + copied, xml.size() - copied);
  xml.resize(out + xml.size() - copied);
}

std::string ConfigData(Reply reply) {
  if (!reply.has_data_element) return std::move(reply.wrapped);
  std::string& s = reply.wrapped;
  std::size_t len = reply.content_end - reply.content_begin;
  std::memmove(s.data() + kOpen.size(), s.data() + kOpen.size() + reply.content_begin, len);
  s.replace(kOpen.size() + len, kClose.size(), kClose);
  s.resize(kOpen.size() + len + kClose.size());
  return std::move(s);
}

}  // namespace kyt::junos
