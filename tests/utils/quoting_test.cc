// Every quoting and escaping output of the system on the texts that break them: quotes,
// backslash, controls, invalid UTF-8, separators, bidirectional controls and astral characters.
// Each form is reached through the function its callers use. The "invalid code" and connection
// messages quote like the rest, so that C1 and bidi controls and invalid UTF-8 from outside
// never reach a message raw.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "junos/connection/junos_connection.h"
#include "logger/console.h"
#include "rpc/code.h"
#include "types/json.h"
#include "types/primitive.h"
#include "types/text.h"
#include "types/textforms.h"
#include "types/value.h"
#include "utils/strings.h"
#include "wire/json.h"

namespace kyt {
namespace {

struct Row {
  std::string what;
  std::string in;
  std::string quote;  // every quoted text: value model, logger, debugging text, error messages
  std::string json;   // every JSON writer
};

// Hex escapes end where the literal ends, so multi-byte sequences are written as pieces.
const Row kRows[] = {
    {"quotes and backslash", "say \"hi\" \\ ok", R"("say \"hi\" \\ ok")", R"("say \"hi\" \\ ok")"},
    {"C0 with short forms", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"("\u0007\b\f\n\r\t\u000b")"},
    {"C0 without short forms", std::string("\0\x1b[31m", 6), R"("\x00\x1b[31m")",
     R"("\u0000\u001b[31m")"},
    {"DEL", "a\x7f", R"("a\x7f")", "\"a\x7f\""},
    {"C1 NEL and CSI", "\xc2\x85\xc2\x9b", R"("\u0085\u009b")", "\"\xc2\x85\xc2\x9b\""},
    {"no-break space",
     "a\xc2\xa0"
     "b",
     R"("a\u00a0b")",
     "\"a\xc2\xa0"
     "b\""},
    {"lone continuation", "a\x80", R"("a\x80")", R"("a\ufffd")"},
    {"truncated sequence",
     "\xe2\x82"
     "x",
     R"("\xe2\x82x")", R"("\ufffd\ufffdx")"},
    {"overlong forms", "\xc0\xaf\xe0\x80\xaf", R"("\xc0\xaf\xe0\x80\xaf")",
     R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
    {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\ufffd\ufffd\ufffd")"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")", R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"0xFE and 0xFF", "\xfe\xff", R"("\xfe\xff")", R"("\ufffd\ufffd")"},
    {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")",
     R"("\u2028\u2029")"},
    {"bidi embeddings and overrides",
     "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
     R"("\u202a\u202b\u202c\u202d\u202e")",
     "\"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae\""},
    {"bidi isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
     R"("\u2066\u2067\u2068\u2069")", "\"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\""},
    {"astral: emoji, tag, last code point", "\xf0\x9f\x98\x80\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf",
     "\"\xf0\x9f\x98\x80\\U000e0001\\U0010ffff\"",
     "\"\xf0\x9f\x98\x80\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf\""},
    {"letters, a mark and U+FFFD stay", "caf\xc3\xa9 e\xcc\x81 \xef\xbf\xbd",
     "\"caf\xc3\xa9 e\xcc\x81 \xef\xbf\xbd\"", "\"caf\xc3\xa9 e\xcc\x81 \xef\xbf\xbd\""},
    {"HTML characters and slash", "a <b> & c/d", R"("a <b> & c/d")",
     R"("a \u003cb\u003e \u0026 c/d")"},
};

// The quoted form with line feeds and tabs shown as they are.
std::string Pretty(std::string_view quoted) {
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size() &&
        (quoted[i + 1] == 'n' || quoted[i + 1] == 't')) {
      out += quoted[++i] == 'n' ? '\n' : '\t';
    } else {
      out += quoted[i];
    }
  }
  return out;
}

TEST(Quoting, EveryFormOnHostileText) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Quote(r.in), r.quote);
    EXPECT_EQ(logger::FormatText(r.in), r.quote);
    EXPECT_EQ(types::DebugString(types::HostValue(r.in)), r.quote);
    EXPECT_EQ(types::PrettyPrintString(r.in), Pretty(r.quote));
    EXPECT_EQ(types::LabelV2(*types::StringPrimitive(r.in)), Pretty(r.quote));

    rpc::Code code = rpc::Code::Internal;
    EXPECT_EQ(rpc::UnmarshalJSON(&code, r.in).error().Message(), "invalid code: " + r.quote);
    EXPECT_EQ(code, rpc::Code::Internal);

    EXPECT_EQ(junos::ParseDuration(r.in).error().Message(), "invalid duration " + r.quote);
    EXPECT_EQ(junos::ParseSize(r.in).error().Message(), "invalid size " + r.quote);

    std::string appended = "x";
    AppendJSONString(appended, r.in);
    EXPECT_EQ(appended, "x" + r.json);
    EXPECT_EQ(JSONString(r.in), r.json);
    EXPECT_EQ(types::JSON(*types::StringData(r.in), "", nullptr), r.json);
    wire::JSONWriter w;
    w.BeginObject();
    w.Key(r.in);
    w.String(r.in);
    w.EndObject();
    EXPECT_EQ(w.Take(), "{" + r.json + ":" + r.json + "}");
  }
}

// The connection's other messages that quote outside text: an option's value and the key path.
TEST(Quoting, ConnectionMessages) {
  junos::LoginCredential password;
  password.type = junos::LoginCredential::Type::kPassword;
  password.password = "pw";
  junos::ConnectionOptions o;
  o.host = "127.0.0.1";
  o.credentials = {password};
  o.options = {{"connect-timeout",
                "\xc2\x9b"
                "5s\xe2\x80\xae\xff"}};
  EXPECT_EQ(NewJunosConnection(o).error().Message(),
            "could not connect to Junos device via NETCONF: invalid connection option "
            "\"connect-timeout\": \"\\u009b5s\\u202e\\xff\"");

  junos::LoginCredential key;
  key.type = junos::LoginCredential::Type::kPrivateKey;
  key.private_key_path = "/nonexistent/\a\xe2\x81\xa6k\xff";
  o.credentials = {key};
  o.options.clear();
  EXPECT_TRUE(NewJunosConnection(o).error().Message().starts_with(
      "could not read SSH private key file \"/nonexistent/\\a\\u2066k\\xff\": "));
}

// The "invalid code" message for a number of 17 or more shows it as a character literal.
TEST(Quoting, CodeNumberAsCharacter) {
  struct Case {
    std::string number, literal;
  } cases[] = {
      {"17", R"('\x11')"},
      {"27", R"('\x1b')"},
      {"32", "' '"},
      {"34", "'\"'"},
      {"39", R"('\'')"},
      {"92", R"('\\')"},
      {"100", "'d'"},
      {"127", R"('\x7f')"},
      {"133", R"('\u0085')"},
      {"160", R"('\u00a0')"},
      {"173", R"('\u00ad')"},
      {"233", "'\xc3\xa9'"},
      {"888", R"('\u0378')"},   // unassigned
      {"5760", R"('\u1680')"},  // Ogham space mark
      {"8203", R"('\u200b')"},
      {"8232", R"('\u2028')"},
      {"8238", R"('\u202e')"},
      {"8294", R"('\u2066')"},
      {"8297", R"('\u2069')"},
      {"12288", R"('\u3000')"},
      {"57344", R"('\ue000')"},
      {"65279", R"('\ufeff')"},
      {"65533", "'\xef\xbf\xbd'"},
      {"128512", "'\xf0\x9f\x98\x80'"},
      {"917505", R"('\U000e0001')"},
      {"1114111", R"('\U0010ffff')"},
      {"55296", "'\xef\xbf\xbd'"},  // a surrogate is no character
      {"1114112", "'\xef\xbf\xbd'"},
      {"4294967295", "'\xef\xbf\xbd'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    rpc::Code code = rpc::Code::Internal;
    EXPECT_EQ(rpc::UnmarshalJSON(&code, c.number).error().Message(), "invalid code: " + c.literal);
  }
}

}  // namespace
}  // namespace kyt
