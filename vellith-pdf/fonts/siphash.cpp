/*
 * Computes SipHash-1-3: one mixing round for each 8-byte block and three to finish. A second entry
 * point puts the length in front of the data before hashing it.
 */
#include "vellith-pdf/fonts/siphash.h"

#include <cstring>
#include <vector>

namespace vellith::pdf {

namespace {
// Needs b between 1 and 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};
}  // namespace

uint64_t siphash13(const void* data, size_t len, uint64_t k0, uint64_t k1) {
  const auto* in = static_cast<const unsigned char*>(data);
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  size_t full = len & ~size_t{7};
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m;
    std::memcpy(&m, in + i, 8);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  uint64_t b = static_cast<uint64_t>(len) << 56;
  // The last block holds the leftover bytes from the bottom up and the length in its top byte: 11
  // bytes leave 3 in bits 0 to 23.
  for (size_t i = 0; i < (len & 7); ++i) b |= static_cast<uint64_t>(in[full + i]) << (8 * i);
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t hash_length_prefixed(const void* data, size_t len) {
  std::vector<unsigned char> buf(8 + len);
  uint64_t n = len;
  std::memcpy(buf.data(), &n, 8);
  // Empty input may come with a null pointer, which memcpy must not be given.
  if (len) std::memcpy(buf.data() + 8, data, len);
  return siphash13(buf.data(), buf.size());
}

}  // namespace vellith::pdf
