/*
 * Checks how generated records pass through gRPC's SerializationTraits, with no server or channel
 * involved. Serializing must give the same bytes as MarshalVT, packed in one slice. Deserializing
 * must accept those bytes however gRPC has split them, and turn a decoding error into a failed
 * status. Each test builds its own messages and buffers, so nothing is shared and order does not
 * matter.
 */
#include "goplugin/codec.h"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include "goplugin/broker.kyt.h"
#include "goplugin/controller.kyt.h"
#include "goplugin/stdio.kyt.h"

namespace kyt::goplugin {
namespace {

static_assert(WireRecord<ConnInfo>);
static_assert(!WireRecord<std::string>);

// Dumps to a single slice, so the result is the whole encoding even if the buffer held several.
template <class T>
std::string Bytes(const T& msg) {
  grpc::ByteBuffer buf;
  bool own = false;
  EXPECT_TRUE((grpc::SerializationTraits<T>::Serialize(msg, &buf, &own).ok()));
  grpc::Slice slice;
  EXPECT_TRUE(buf.DumpToSingleSlice(&slice).ok());
  return std::string(reinterpret_cast<const char*>(slice.begin()), slice.size());
}

TEST(Codec, WritesOneSliceOfTheEncodedSize) {
  // Sizes around the inline-slice limit of gRPC and a large one.
  for (size_t n : {size_t{0}, size_t{1}, size_t{20}, size_t{30}, size_t{1024}, size_t{70000}}) {
    StdioData msg;
    msg.Channel = StdioData_Channel::STDERR;
    msg.Data.assign(n, 'x');
    grpc::ByteBuffer buf;
    bool own = false;
    ASSERT_TRUE(grpc::SerializationTraits<StdioData>::Serialize(msg, &buf, &own).ok());
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(buf.Dump(&slices).ok());
    ASSERT_EQ(slices.size(), 1u);
    std::string got(reinterpret_cast<const char*>(slices[0].begin()), slices[0].size());
    EXPECT_EQ(got, msg.MarshalVT().value()) << n;
  }
}

TEST(Codec, EmptyMessageIsAnEmptySlice) {
  Empty e;
  EXPECT_EQ(Bytes(e), "");
  // Fields at their zero value are left out of the encoding, so a default record takes no bytes.
  ConnInfo zero;
  EXPECT_EQ(Bytes(zero), "");
}

TEST(Codec, SplitMessageDecodesTheSame) {
  ConnInfo msg;
  msg.ServiceId = 300;
  msg.Network = "unix";
  msg.Address = "/tmp/plugin-some-long-path-name-xyz";
  std::string bytes = msg.MarshalVT().value();
  // cut1 visits every byte position, so some cut falls inside the two-byte varint of 300 and
  // inside each string. At cut1 = 0 the first slice is empty, and at cut2 = cut1 the middle one
  // is.
  for (size_t cut1 = 0; cut1 <= bytes.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= bytes.size(); cut2 += 7) {
      grpc::Slice parts[3] = {grpc::Slice(bytes.data(), cut1),
                              grpc::Slice(bytes.data() + cut1, cut2 - cut1),
                              grpc::Slice(bytes.data() + cut2, bytes.size() - cut2)};
      grpc::ByteBuffer buf(parts, 3);
      ConnInfo got;
      ASSERT_TRUE(grpc::SerializationTraits<ConnInfo>::Deserialize(&buf, &got).ok());
      EXPECT_EQ(got.ServiceId, 300u);
      EXPECT_EQ(got.Network, "unix");
      EXPECT_EQ(got.Address, msg.Address);
    }
  }
}

TEST(Codec, ReaderErrorBecomesTheCallsError) {
  // Lengths are explicit because a plain literal would end at the "\x00" byte. The first entry
  // claims 5 bytes but only 4 follow; the last one's length is 2^64-1.
  const std::vector<std::string> bad = {
      std::string("\x0a\x05unix", 6),                                   // length past the end
      std::string("\x08", 1),                                           // truncated varint
      std::string("\x00", 1),                                           // field number 0
      std::string("\x0f", 1),                                           // wire type 7
      std::string("\x12\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11),  // absurd length
  };
  for (const auto& b : bad) {
    grpc::Slice s(b.data(), b.size());
    grpc::ByteBuffer buf(&s, 1);
    ConnInfo got;
    grpc::Status st = grpc::SerializationTraits<ConnInfo>::Deserialize(&buf, &got);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_FALSE(st.error_message().empty());
  }
}

TEST(Codec, NoBufferReadsAsEmptyMessage) {
  // A default-constructed ByteBuffer holds no buffer at all, unlike one with an empty slice.
  grpc::ByteBuffer none;
  ConnInfo got;
  EXPECT_TRUE(grpc::SerializationTraits<ConnInfo>::Deserialize(&none, &got).ok());
  EXPECT_EQ(got.ServiceId, 0u);
}

}  // namespace
}  // namespace kyt::goplugin
