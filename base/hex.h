// Hexadecimal digits: reading one, writing bytes as two digits each.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits for the byte, lower case unless `upper`.
inline void append_hex_byte(std::string& out, unsigned char b, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[b >> 4];
  out += digits[b & 0xF];
}

// Lower-case digits, two per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string to_hex(std::string_view bytes) {
  return to_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace base
