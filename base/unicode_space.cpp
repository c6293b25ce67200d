/*
 * Trims by decoding one code point at a time from either end and narrowing a view, so a multi-byte
 * space goes whole or not at all.
 */
#include "base/unicode_space.h"

#include "base/utf8.h"

namespace base {

std::string_view trim_unicode_space_start(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    utf8::Decoded d = utf8::decode(s, b);
    if (!d.valid || !is_unicode_space(d.code_point)) break;
    b += d.length;
  }
  return s.substr(b);
}

std::string_view trim_unicode_space_end(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    // Back to the lead byte of the last sequence (at most three continuation bytes).
    std::size_t k = e - 1;
    while (k > 0 && e - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    utf8::Decoded d = utf8::decode(s, k);
    // The sequence must end exactly at e: in "\x20\x80" the walk back reaches the space, whose
    // length 1 leaves the stray byte uncovered, so nothing is trimmed.
    if (!d.valid || k + d.length != e || !is_unicode_space(d.code_point)) break;
    e = k;
  }
  return s.substr(0, e);
}

std::string_view trim_unicode_space(std::string_view s) { return trim_unicode_space_end(trim_unicode_space_start(s)); }

}  // namespace base
