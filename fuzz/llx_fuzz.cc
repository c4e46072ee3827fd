// Every llx record: what reads must write back to bytes that read into the same record, and the
// written length must equal SizeVT.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "llx/llx.kyt.h"

namespace {

template <class T>
void RoundTrip(std::string_view data) {
  T first;
  // Most arbitrary input is refused, which is a valid outcome and leaves nothing to check.
  if (!first.UnmarshalVT(data)) return;
  auto bytes = first.MarshalVT();
  if (!bytes || bytes->size() != first.SizeVT()) std::abort();
  T second;
  if (!second.UnmarshalVT(*bytes)) std::abort();
  auto again = second.MarshalVT();
  // Compared with the first writing, not with the input, because the same record can be encoded in
  // several ways, such as with longer varints.
  if (!again || *again != *bytes) std::abort();
  // The copy is taken from first, so a field that CloneVT dropped would show up as different
  // bytes.
  auto clone = first.CloneVT()->MarshalVT();
  if (!clone || *clone != *bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace kyt::llx;
  // Byte 26 picks case 10, Result; remainder 15 falls to the default, IP. Adding a record means
  // raising the 16 too, which changes the record that saved inputs select.
  switch (data[0] % 16) {
    case 0:
      RoundTrip<Primitive>(in);
      break;
    case 1:
      RoundTrip<Function>(in);
      break;
    case 2:
      RoundTrip<Chunk>(in);
      break;
    case 3:
      RoundTrip<AssertionMessage>(in);
      break;
    case 4:
      RoundTrip<CodeV1>(in);
      break;
    case 5:
      RoundTrip<Block>(in);
      break;
    case 6:
      RoundTrip<CodeV2>(in);
      break;
    case 7:
      RoundTrip<Labels>(in);
      break;
    case 8:
      RoundTrip<Documentation>(in);
      break;
    case 9:
      RoundTrip<CodeBundle>(in);
      break;
    case 10:
      RoundTrip<Result>(in);
      break;
    case 11:
      RoundTrip<ResourceRecording>(in);
      break;
    case 12:
      RoundTrip<Rating>(in);
      break;
    case 13:
      RoundTrip<AssessmentItem>(in);
      break;
    case 14:
      RoundTrip<Assessment>(in);
      break;
    default:
      RoundTrip<IP>(in);
      break;
  }
  return 0;
}
