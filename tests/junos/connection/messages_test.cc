#include "junos/connection/messages.h"
#include "junos/device/device.h"

#include <random>
#include <set>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "utils/strings.h"

namespace kyt::junos {
namespace {

TEST(Messages, ClientHelloBytes) {
  EXPECT_EQ(ClientHello(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
            "<capability>urn:ietf:params:netconf:base:1.0</capability>"
            "<capability>urn:ietf:params:netconf:base:1.1</capability>"
            "</capabilities></hello>");
}

TEST(Messages, EnvelopeBytes) {
  EXPECT_EQ(Envelope("a5b4c3d2-0000-4000-8000-0123456789ab", "<get-system-information/>"),
            "<rpc message-id=\"a5b4c3d2-0000-4000-8000-0123456789ab\" "
            "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><get-system-information/></rpc>");
}

TEST(Messages, MessageIdsAreFreshVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewMessageID();
    EXPECT_TRUE(
        RE2::FullMatch(id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
        << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Messages, FramingChoiceFromCapabilities) {
  struct Case {
    std::string hello;
    bool chunked;
  } cases[] = {
      {"<hello><capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>"
       "</capabilities><session-id>7</session-id></hello>",
       false},
      {"<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
       "<capability>urn:ietf:params:netconf:base:1.0</capability>"
       "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>",
       true},
      // "contains" is the rule, so a capability with parameters counts.
      {"<nc:hello xmlns:nc=\"x\"><nc:capabilities><nc:capability>\n"
       "urn:ietf:params:netconf:base:1.1?x=y\n</nc:capability></nc:capabilities></nc:hello>",
       true},
      {"<hello/>", false},
  };
  for (const auto& c : cases) {
    auto h = ParseHello(c.hello);
    ASSERT_TRUE(h) << h.error().Message();
    EXPECT_EQ(OffersChunked(*h), c.chunked) << c.hello;
  }
  auto h = ParseHello(cases[0].hello);
  EXPECT_EQ(h->session_id, "7");
  EXPECT_FALSE(ParseHello("<rpc-reply/>"));
  EXPECT_FALSE(ParseHello("<hello>"));
}

TEST(Messages, RpcErrorSeverities) {
  struct Case {
    std::string reply;
    std::string error;  // empty: success
  } cases[] = {
      {"<rpc-reply><rpc-error><error-severity>warning</error-severity><error-message>w"
       "</error-message></rpc-error><x/></rpc-reply>",
       ""},
      {"<rpc-reply><x/><rpc-error><error-severity>error</error-severity><error-message>\nsyntax "
       "error\n</error-message></rpc-error></rpc-reply>",
       "netconf rpc [error] '\nsyntax error\n'"},
      {"<rpc-reply><rpc-error><error-severity>warning</error-severity></rpc-error>"
       "<rpc-error><error-severity>error</error-severity><error-message>first</error-message>"
       "</rpc-error><rpc-error><error-severity>error</error-severity><error-message>second"
       "</error-message></rpc-error></rpc-reply>",
       "netconf rpc [error] 'first'"},
      // Only exactly "error" fails; padded severities are ignored like any other.
      {"<rpc-reply><rpc-error><error-severity> error </error-severity></rpc-error></rpc-reply>",
       ""},
      {"<nc:rpc-reply xmlns:nc=\"u\"><nc:rpc-error><nc:error-severity>error</nc:error-severity>"
       "<nc:error-message>m</nc:error-message></nc:rpc-error></nc:rpc-reply>",
       "netconf rpc [error] 'm'"},
      {"<hello/>", "expected an rpc-reply element, got hello"},
      {"<rpc-reply><x></rpc-reply>", "XML syntax error on line 1: mismatched tag"},
      // Junos sends a line feed after the previous message's end marker.
      {"\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rpc-reply><ok/></rpc-reply>", ""},
      {"\r\n \t<?xml version=\"1.0\" encoding=\"us-ascii\"?><rpc-reply><rpc-error>"
       "<error-severity>error</error-severity><error-message>x</error-message></rpc-error>"
       "</rpc-reply>",
       "netconf rpc [error] 'x'"},
      // Device text quoted into the error cannot steer a terminal.
      {"<rpc-reply><rpc-error><error-severity>error</error-severity><error-message>"
       "\xc2\x9b"
       "31mred\x7f \xe2\x80\xae"
       "evil\xe2\x81\xa6 tab\there"
       "</error-message></rpc-error></rpc-reply>",
       "netconf rpc [error] '\\u009b31mred\\x7f \\u202eevil\\u2066 tab\there'"},
  };
  for (const auto& c : cases) {
    auto r = ParseReply(c.reply);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.reply << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().Message(), c.error);
      // A refusal by the device is told from a broken reply by its kind, not its text.
      EXPECT_EQ(r.error().As<RpcError>() != nullptr, c.error.starts_with("netconf rpc")) << c.reply;
    }
  }
}

// A reply must answer the request awaited; what cannot is out of step, which the session ends on,
// told from a refusal or bad XML by its kind.
TEST(Messages, ReplyMustEchoTheRequestsMessageID) {
  enum Outcome { kTaken, kNotification, kOutOfStep, kOther };
  struct Case {
    std::string message;
    Outcome outcome;
    std::string error;
  } cases[] = {
      {"<rpc-reply message-id=\"m-1\"><ok/></rpc-reply>", kTaken, ""},
      {"<rpc-reply><ok/></rpc-reply>", kTaken, ""},
      // Entities are read before the comparison.
      {"<nc:rpc-reply xmlns:nc=\"u\" message-id=\"m&#45;1\"><ok/></nc:rpc-reply>", kTaken, ""},
      // Only the plain attribute is the message-id.
      {"<rpc-reply x:message-id=\"m-2\" xmlns:x=\"y\"><ok/></rpc-reply>", kTaken, ""},
      {"<rpc-reply message-id=\"m-2\"><ok/></rpc-reply>", kOutOfStep,
       "expected the reply to message-id \"m-1\", got one to \"m-2\""},
      {"<rpc-reply message-id=\"\"><ok/></rpc-reply>", kOutOfStep,
       "expected the reply to message-id \"m-1\", got one to \"\""},
      // Another request's refusal is out of step too, not this request's refusal.
      {"<rpc-reply message-id=\"m-2\"><rpc-error><error-severity>error</error-severity>"
       "</rpc-error></rpc-reply>",
       kOutOfStep, "expected the reply to message-id \"m-1\", got one to \"m-2\""},
      // Device text in the error is escaped and cut, at a character's start: the escape counts
      // six bytes of the 256 shown, the accent two, and the second accent no longer fits.
      {"<rpc-reply message-id=\"\xe2\x80\xae" + std::string(247, 'x') + "\xc3\xa9\xc3\xa9x\"/>",
       kOutOfStep,
       "expected the reply to message-id \"m-1\", got one to \"\\u202e" + std::string(247, 'x') +
           "\xc3\xa9\"\u2026"},
      {"<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"><eventTime>"
       "2026-12-17T01:00:00Z</eventTime></notification>",
       kNotification, "a notification, not a reply"},
      {"<hello/>", kOutOfStep, "expected an rpc-reply element, got hello"},
      {"<rpc-reply message-id=\"m-2\"><x></rpc-reply>", kOther,
       "XML syntax error on line 1: mismatched tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = ParseReply(c.message, "m-1");
    if (c.outcome == kTaken) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->data(), "<ok/>");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_EQ(r.error() == NotificationMessage(), c.outcome == kNotification);
    EXPECT_EQ(r.error().As<OutOfStep>() != nullptr, c.outcome == kOutOfStep);
  }
  // Without a request awaited, any message-id is taken.
  EXPECT_TRUE(ParseReply("<rpc-reply message-id=\"m-2\"/>"));
}

// The error a result holds, or "no error".
template <class T>
std::string ErrorOf(const Result<T>& r) {
  return r ? "no error" : r.error().Message();
}

// Whatever the device sends, an error quotes at most a fixed length of it: a name or text of a
// mebibyte gives an error of a few hundred bytes, not one as long as the name.
TEST(Messages, ErrorsQuoteABoundedPieceOfHugeDeviceText) {
  const std::string huge(1 << 20, 'r');
  const std::string cut(kShownTextMax, 'r');
  const std::string e(kEllipsis);
  struct Case {
    std::string what, got, want;
  } cases[] = {
      {"root element of a reply", ErrorOf(ParseReply("<" + huge + "/>", "m-1")),
       "expected an rpc-reply element, got " + cut + e},
      {"root element of a hello", ErrorOf(ParseHello("<" + huge + "/>")),
       "expected a hello element, got " + cut + e},
      {"message-id", ErrorOf(ParseReply("<rpc-reply message-id=\"" + huge + "\"/>", "m-1")),
       "expected the reply to message-id \"m-1\", got one to \"" + cut + "\"" + e},
      {"device's error message",
       ErrorOf(ParseReply("<rpc-reply><rpc-error><error-severity>error</error-severity>"
                          "<error-message>" +
                          huge + "</error-message></rpc-error></rpc-reply>")),
       "netconf rpc [error] '" + cut + e + "'"},
      {"undefined entity",
       ErrorOf(ParseReply("<!DOCTYPE rpc-reply SYSTEM \"x.dtd\"><rpc-reply>&" + huge +
                          ";</rpc-reply>")),
       "XML entity " + cut + e + " is not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Messages, ReplyDataIsRawInnerXml) {
  auto r = ParseReply(
      "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" xmlns:junos=\"j\" "
      "message-id=\"1\">\n<rpc-error><error-severity>warning</error-severity></rpc-error>"
      "<a junos:style=\"x\">&lt;t&gt;</a>\n</rpc-reply>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data(),
            "\n<rpc-error><error-severity>warning</error-severity></rpc-error>"
            "<a junos:style=\"x\">&lt;t&gt;</a>\n");
  EXPECT_EQ(r->wrapped, "<rpc-reply>" + std::string(r->data()) + "</rpc-reply>");
}

// The reply is rewritten inside the message's buffer whatever the root's prefix and attributes.
TEST(Messages, ReplyWrappedInPlace) {
  struct Case {
    std::string message, wrapped;
  } cases[] = {
      {"<rpc-reply><a/></rpc-reply>", "<rpc-reply><a/></rpc-reply>"},
      {"<nc:rpc-reply xmlns:nc=\"u\" message-id=\"9\"><a/> </nc:rpc-reply >",
       "<rpc-reply><a/> </rpc-reply>"},
      {"<rpc-reply/>", "<rpc-reply></rpc-reply>"},
      {"<rpc-reply></rpc-reply>", "<rpc-reply></rpc-reply>"},
      {"\n<?xml version=\"1.0\"?>\n<rpc-reply>x</rpc-reply>\n", "<rpc-reply>x</rpc-reply>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = ParseReply(c.message);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->wrapped, c.wrapped);
  }
}

TEST(Messages, ConfigDataUnwrapping) {
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {"<rpc-reply><data>\n<configuration><vlans/></configuration>\n</data></rpc-reply>",
       "<configuration><vlans/></configuration>"},
      {"<rpc-reply>\n  <data>  \n  </data>\n</rpc-reply>", ""},
      {"<rpc-reply><data/></rpc-reply>", ""},
      // Devices in strict mode prefix the data element and declare its namespace.
      {"<nc:rpc-reply xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><nc:data "
       "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><configuration/></nc:data>"
       "</nc:rpc-reply>",
       "<configuration/>"},
      {"<rpc-reply><data xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><c/></data></rpc-reply>",
       "<c/>"},
      // Other attributes, other elements beside it, or text around it: not a plain wrapper.
      {"<rpc-reply><data a=\"1\"><c/></data></rpc-reply>", "<data a=\"1\"><c/></data>"},
      {"<rpc-reply><data><c/></data><data><d/></data></rpc-reply>",
       "<data><c/></data><data><d/></data>"},
      {"<rpc-reply>x<data><c/></data></rpc-reply>", "x<data><c/></data>"},
      {"<rpc-reply><configuration/></rpc-reply>", "<configuration/>"},
      // get-configuration's answer, as Junos writes it.
      {"<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" xmlns:junos=\"urn:j\">\n"
       "<configuration junos:commit-seconds=\"1\"><vlans/></configuration>\n</rpc-reply>",
       "\n<configuration junos:commit-seconds=\"1\"><vlans/></configuration>\n"},
  };
  for (const auto& c : cases) {
    auto r = ParseReply(c.reply);
    ASSERT_TRUE(r) << c.reply;
    EXPECT_EQ(ConfigData(std::move(*r)), "<rpc-reply>" + c.want + "</rpc-reply>") << c.reply;
  }
}

TEST(Messages, DefaultNamespaceRemoval) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a xmlns=\"urn:x\">t</a>", "<a>t</a>"},
      {"<a b=\"1\"\n   xmlns=\"urn:x\" c=\"2\"/>", "<a b=\"1\" c=\"2\"/>"},
      {"<a xmlns:junos=\"urn:j\" junos:x=\"1\"/>", "<a xmlns:junos=\"urn:j\" junos:x=\"1\"/>"},
      {"<a xmlns='single'/>", "<a xmlns='single'/>"},
      {"<a><b xmlns=\"\"/><c xmlns=\"u\"/></a>", "<a><b/><c/></a>"},
      {"<a xmlns=\"u\"/>", "<a/>"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    StripDefaultNamespaces(s);
    EXPECT_EQ(s, c.want);
  }
}

// The scanner must remove exactly what the pattern \s+xmlns="[^"]*" matches.
TEST(Messages, DefaultNamespaceRemovalAgreesWithThePattern) {
  static const RE2 pattern(R"re(\s+xmlns="[^"]*")re");
  const char* pieces[] = {" ",          "\n", "\t", "\r", "\f", "\v", "xmlns=\"", "xmlns=",
                          "xmlns:j=\"", "\"", "a",  "<b", ">",  "/>", "x"};
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    std::string want = s;
    RE2::GlobalReplace(&want, pattern, "");
    std::string got = s;
    StripDefaultNamespaces(got);
    ASSERT_EQ(got, want) << "input: " << s;
  }
}

}  // namespace
}  // namespace kyt::junos
