// Big-endian reads of the Macintosh formats; callers check the range first.
#pragma once
#include <cstdint>
#include <string_view>

namespace vellith::macwp {

inline std::uint8_t byte_at(std::string_view f, std::uint64_t at) { return static_cast<std::uint8_t>(f[at]); }
inline std::uint16_t be16(std::string_view f, std::uint64_t at) {
  return static_cast<std::uint16_t>(byte_at(f, at) << 8 | byte_at(f, at + 1));
}
inline std::uint32_t be32(std::string_view f, std::uint64_t at) {
  return static_cast<std::uint32_t>(be16(f, at)) << 16 | be16(f, at + 2);
}
// True when [at, at + n) lies within the file; no sum is formed, so nothing overflows.
inline bool fits(std::string_view f, std::uint64_t at, std::uint64_t n) { return at <= f.size() && n <= f.size() - at; }

}  // namespace vellith::macwp
