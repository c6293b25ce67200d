/*
 * Reads unsigned numbers from environment variables by checking the raw value's encoding first and
 * then handing it to the text parser.
 */
#include "vellith-core/env.h"

#include <cstdlib>

#include "vellith-core/detail/unicode_space.h"

namespace vellith {

std::optional<std::uint64_t> parse_u64_text(std::string_view s) {
  s = detail::trim_unicode_space(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying because unsigned arithmetic wraps silently: at v = UINT64_MAX / 10
    // a next digit of 5 still fits and 6 gives none.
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
  if (!base::utf8::is_valid(s)) return std::nullopt;
  return parse_u64_text(s);
}

}  // namespace vellith
