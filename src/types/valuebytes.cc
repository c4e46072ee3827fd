/*
 * Converts integers, booleans, floats and times to compact byte strings and back. Floats and times
 * are written lowest byte first by shifting, so the bytes do not depend on the host's byte order.
 * The readers check the length before they touch a byte.
 */
#include "types/valuebytes.h"

#include <bit>
#include <cstring>

#include "utils/panic.h"
#include "utils/strings.h"

namespace kyt::types {
namespace {

void putLE(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t getLE(std::string_view b, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(b[i])) << (8 * i);
  return v;
}

}  // namespace

std::string int2bytes(int64_t n) {
  // Zigzag puts the sign in the lowest bit, so numbers near zero stay short either way: -65
  // becomes 129, written as the bytes 0x81 0x01.
  uint64_t u = (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
  std::string out;
  while (u >= 0x80) {
    out += static_cast<char>((u & 0x7F) | 0x80);
    u >>= 7;
  }
  out += static_cast<char>(u);
  return out;
}

int64_t bytes2int(std::string_view bytes) {
  uint64_t u = 0;
  for (size_t i = 0;; ++i) {
    if (i >= bytes.size() || i > 9) {
      throw kyt::Panic("Failed to read bytes into integer: '" + EncodeHex(bytes) + "'\n");
    }
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    // Nine bytes carry 63 bits, so the tenth has room for a single one; a larger byte would
    // overflow 64 bits.
    if (i == 9 && b > 1) {
      throw kyt::Panic("Failed to read bytes into integer: '" + EncodeHex(bytes) + "'\n");
    }
    u |= uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) break;
  }
  // Undoes the zigzag: an odd number flips all bits of its half, so 129 gives 64 and then -65.
  return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
}

std::string bool2bytes(bool b) { return std::string(1, b ? '\x01' : '\x00'); }

bool bytes2bool(std::string_view bytes) { return !bytes.empty() && bytes[0] != 0; }

std::string float2bytes(double f) {
  std::string out;
  putLE(out, std::bit_cast<uint64_t>(f), 8);
  return out;
}

double bytes2float(std::string_view bytes) {
  if (bytes.size() < 8) throw kyt::Panic("float value bytes are shorter than 8 bytes");
  return std::bit_cast<double>(getLE(bytes, 8));
}

std::string time2bytes(const timex::Time& t) {
  std::string out;
  putLE(out, static_cast<uint64_t>(t.Seconds()), 8);
  putLE(out, static_cast<uint32_t>(t.Nanoseconds()), 4);
  return out;
}

timex::Time bytes2time(std::string_view bytes) {
  if (bytes.size() < 12) throw kyt::Panic("time value bytes are shorter than 12 bytes");
  int64_t seconds = static_cast<int64_t>(getLE(bytes, 8));
  int64_t nanos = static_cast<int64_t>(getLE(bytes.substr(8), 4));
  return timex::Time::Unix(seconds, nanos, timex::Zone::Local());
}

}  // namespace kyt::types
