#include "base/ids.h"

#include "base/random.h"
#include "base/time.h"

namespace base {

std::string ulid_text(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random) {
  // 128 bits as two halves: hi = 48 time bits + 16 random bits, lo = 64 random bits.
  unix_ms &= (std::uint64_t{1} << 48) - 1;
  std::uint64_t hi = (unix_ms << 16) | (std::uint64_t{random[0]} << 8) | random[1];
  std::uint64_t lo = 0;
  for (int i = 2; i < 10; ++i) lo = (lo << 8) | random[i];
  std::string out(26, '0');
  // Character k (from the right) holds bits [5k, 5k+5) of the 128-bit number.
  for (int k = 0; k < 26; ++k) {
    int bit = 5 * k;
    unsigned v;
    if (bit + 5 <= 64) {
      v = static_cast<unsigned>((lo >> bit) & 0x1F);
    } else if (bit < 64) {
      v = static_cast<unsigned>(((lo >> bit) | (hi << (64 - bit))) & 0x1F);
    } else {
      v = static_cast<unsigned>((hi >> (bit - 64)) & 0x1F);
    }
    out[25 - k] = kCrockfordAlphabet[v];
  }
  return out;
}

std::string new_ulid() {
  std::int64_t ms = unix_millis(now());
  std::array<std::uint8_t, 10> random;
  fill_random(random.data(), random.size());
  return ulid_text(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), random);
}

namespace {
int crockford_value(char c) {
  for (std::size_t i = 0; i < kCrockfordAlphabet.size(); ++i)
    if (kCrockfordAlphabet[i] == c) return static_cast<int>(i);
  return -1;
}
}  // namespace

bool is_ulid(std::string_view text) {
  if (text.size() != 26) return false;
  // The first character carries only 3 bits of a 128-bit value.
  if (crockford_value(text[0]) < 0 || crockford_value(text[0]) > 7) return false;
  for (char c : text)
    if (crockford_value(c) < 0) return false;
  return true;
}

std::optional<std::uint64_t> ulid_time_ms(std::string_view text) {
  if (!is_ulid(text)) return std::nullopt;
  // The first 10 characters hold 50 bits: 2 zero bits above the 48 time bits.
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) v = (v << 5) | static_cast<std::uint64_t>(crockford_value(text[i]));
  return v & ((std::uint64_t{1} << 48) - 1);
}

std::string new_version_hash(std::string_view kind) {
  std::string s(kind);
  s += '-';
  s += new_ulid();
  return s;
}

std::string new_prefixed_id(std::string_view prefix) {
  std::string s(prefix);
  s += new_ulid();
  return s;
}

}  // namespace base
