// UTF-8 helpers: validation, repair with U+FFFD, code point decoding and encoding.
//
// Contract: "valid" means well-formed UTF-8 as Unicode defines it (no overlong forms, no
// surrogates, nothing above U+10FFFF). Repair replaces each maximal ill-formed subpart with one
// U+FFFD, so valid text passes unchanged and no byte is lost silently.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;  // kReplacement when invalid
  std::size_t length;   // bytes consumed (>= 1 unless at the end)
  bool valid;
};

// Decodes the code point at byte offset `pos` (pos < s.size()).
Decoded decode(std::string_view s, std::size_t pos);
bool is_valid(std::string_view s);
// Length of the longest prefix that ends on a complete, valid sequence boundary.
std::size_t valid_prefix(std::string_view s);
// Length of the prefix that holds no incomplete sequence at its end (for chunked input: the
// rest may be completed by the next chunk).
std::size_t complete_prefix(std::string_view s);
std::string replace_invalid(std::string_view s);
void append(std::string& out, char32_t cp);
std::size_t count_code_points(std::string_view s);

// Calls f(code_point, offset, length) for each code point; invalid bytes as kReplacement.
template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode(s, i);
    f(d.code_point, i, d.length);
    i += d.length;
  }
}

}  // namespace base::utf8
