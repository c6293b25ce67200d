/*
 * Writes two lower-case digits for each byte, high half first: 0x0F gives "0f".
 */
#include "base/hex.h"

namespace base {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_hex_byte(out, b);
  return out;
}

}  // namespace base
