/*
 * Builds ids whose text order follows their creation second. The time, less the epoch, fills the
 * top four bytes, random bytes fill the rest, and the whole is written as one fixed-width base62
 * number.
 */
#include "inventory/sortable_id.h"

#include <openssl/rand.h>

namespace kyt::inventory {

std::string EncodeSortableId(const SortableIdBytes& bytes) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The number as five 32-bit words, most significant first, divided by 62 until it is zero.
  uint32_t words[5];
  for (size_t w = 0; w < 5; ++w) {
    words[w] =
        static_cast<uint32_t>(bytes[4 * w]) << 24 | static_cast<uint32_t>(bytes[4 * w + 1]) << 16 |
        static_cast<uint32_t>(bytes[4 * w + 2]) << 8 | static_cast<uint32_t>(bytes[4 * w + 3]);
  }
  std::string out(kSortableIdLength, '0');
  // All 27 digits are computed, last first, so small numbers keep leading zeros and text order
  // stays numeric. 62^27 exceeds 2^160, so nothing is left over.
  for (size_t pos = kSortableIdLength; pos-- > 0;) {
    uint64_t rem = 0;
    for (uint32_t& word : words) {
      // rem is below 62, so the quotient fits in 32 bits.
      uint64_t cur = rem << 32 | word;
      word = static_cast<uint32_t>(cur / 62);
      rem = cur % 62;
    }
    out[pos] = kAlphabet[rem];
  }
  return out;
}

Result<std::string> NewSortableId(std::chrono::system_clock::time_point now) {
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Testing the lower bound first keeps the difference from going negative, so the cast below
  // loses nothing.
  if (secs < kSortableIdEpoch || secs - kSortableIdEpoch > int64_t{UINT32_MAX})
    return Fail(Errorf("cannot make an id for the time {} (seconds since 1970)", secs));
  auto t = static_cast<uint32_t>(secs - kSortableIdEpoch);
  SortableIdBytes bytes{static_cast<uint8_t>(t >> 24), static_cast<uint8_t>(t >> 16),
                        static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)};
  if (RAND_bytes(bytes.data() + 4, 16) != 1) return Fail("cannot read random bytes for an id");
  return EncodeSortableId(bytes);
}

Result<std::string> NewSortableId() { return NewSortableId(std::chrono::system_clock::now()); }

}  // namespace kyt::inventory
