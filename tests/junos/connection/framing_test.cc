#include "junos/connection/framing.h"

#include <gtest/gtest.h>

namespace kyt::junos {
namespace {

TEST(Frame, EndOfMessageAndChunkedBytes) {
  EXPECT_EQ(Frame(Framing::kEndOfMessage, "<a/>"), "<a/>]]>]]>");
  EXPECT_EQ(Frame(Framing::kChunked, "<a/>"), "\n#4\n<a/>\n##\n");
}

// Feeds the stream in pieces of every size from 1 to its length; each split must give the same
// messages.
std::vector<std::string> ReadAll(Framing f, const std::string& stream, std::size_t piece) {
  FrameReader r(f);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < stream.size(); i += piece) {
    r.Feed(std::string_view(stream).substr(i, piece));
    for (;;) {
      auto m = r.Next();
      EXPECT_TRUE(m.has_value()) << m.error().Message();
      if (!m || !*m) break;
      out.push_back(**m);
    }
  }
  return out;
}

TEST(FrameReader, MessagesSplitAcrossReadsAndChunks) {
  struct Case {
    Framing framing;
    std::string stream;
    std::vector<std::string> want;
  } cases[] = {
      {Framing::kEndOfMessage, "<a/>]]>]]><b>]]></b>]]>]]>", {"<a/>", "<b>]]></b>"}},
      {Framing::kEndOfMessage, "]]>]]>", {""}},
      {Framing::kChunked, "\n#3\n<a/\n#1\n>\n##\n", {"<a/>"}},
      {Framing::kChunked, "\n#4\n<a/>\n##\n\n#10\n<b>##\n</b>\n##\n", {"<a/>", "<b>##\n</b>"}},
      {Framing::kChunked, "\n#12\n<rpc-reply/>\n##\n", {"<rpc-reply/>"}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece = 1; piece <= c.stream.size(); ++piece) {
      EXPECT_EQ(ReadAll(c.framing, c.stream, piece), c.want) << c.stream << " piece " << piece;
    }
  }
}

TEST(FrameReader, BadChunkHeaders) {
  const char* cases[] = {
      "#4\n<a/>\n##\n",     // no line feed before #
      "\n#0\n\n##\n",       // zero size
      "\n#04\n<a/>\n##\n",  // leading zero
      "\n#x\n",             // not a number
      "\n#4 \n<a/>\n##\n",  // blank after the size
      "\n#4\n<a/>X\n##\n",  // data past the chunk
      "\n##\n",             // end of chunks without a chunk
      "\n#4\n<a/>\n#",      // cut: not an error yet...
      "\n#99999999999\n",   // beyond 4294967295
      "\n#4\n<a/>\n##x",    // bad end marker
  };
  for (const char* s : cases) {
    FrameReader r(Framing::kChunked);
    r.Feed(s);
    auto m = r.Next();
    if (std::string_view(s) == "\n#4\n<a/>\n#") {
      ASSERT_TRUE(m.has_value());
      EXPECT_FALSE(m->has_value());
      EXPECT_TRUE(r.Partial());
      continue;
    }
    EXPECT_FALSE(m.has_value()) << "accepted: " << s;
    if (!m) {
      EXPECT_TRUE(m.error().Message().starts_with("bad chunk header")) << m.error().Message();
    }
  }
}

TEST(FrameReader, SwitchesFramingAfterHello) {
  FrameReader r;
  r.Feed("<hello/>]]>]]>\n#2\nok\n##\n");
  auto hello = r.Next();
  ASSERT_TRUE(hello && *hello);
  EXPECT_EQ(**hello, "<hello/>");
  r.SetFraming(Framing::kChunked);
  auto reply = r.Next();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, "ok");
  EXPECT_FALSE(r.Partial());
}

}  // namespace
}  // namespace kyt::junos
