/*
 * Hashes bytes to 64 bits and writes them as text, filling from the last digit back so leading
 * zeros stay.
 */
#include "workspace/hash.h"

#include "base/siphash.h"

namespace zelto::workspace {

std::string hash_file_content(std::string_view bytes) {
  std::uint64_t h = base::siphash13_length_prefixed(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[i] = kHex[h & 0xf];
    h >>= 4;
  }
  return out;
}

}  // namespace zelto::workspace
