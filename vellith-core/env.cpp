#include "vellith-core/env.h"

#include <cstdlib>

#include "vellith-core/detail/utf8.h"

namespace vellith {

std::optional<std::uint64_t> parse_u64_text(std::string_view s) {
  // Trim Unicode white space at both ends.
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t i = b;
    if (!detail::is_unicode_space(detail::utf8_next(s, i))) break;
    b = i;
  }
  while (e > b) {
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t i = k;
    if (!detail::is_unicode_space(detail::utf8_next(s, i)) || i != e) break;
    e = k;
  }
  s = s.substr(b, e - b);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> env_u64_2(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  // A value that is not valid UTF-8 gives none.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t before = i;
    char32_t c = detail::utf8_next(s, i);
    if (c == 0xFFFD && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD"))
      return std::nullopt;
  }
  return parse_u64_text(s);
}

}  // namespace vellith
