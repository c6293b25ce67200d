#include "store/detail/text.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace zelto::store::detail {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A malformed sequence decodes as U+FFFD, which is not white space, so trimming never eats
// a byte that only looked like part of a space.
bool space_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto d = base::utf8::decode(s, i);
  len = d.length;
  return d.valid && is_white_space(d.code_point);
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!space_at(s, start, len)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    std::size_t len;
    if (!space_at(s, p, len) || p + len != end) break;
    end = p;
  }
  return s.substr(start, end - start);
}

bool has_non_space(std::string_view s) { return !trim_unicode(s).empty(); }

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_option(const std::optional<std::string>& s) { return s ? "Some(" + debug_quoted(*s) + ")" : "None"; }

}  // namespace zelto::store::detail
