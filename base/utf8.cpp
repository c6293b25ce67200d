#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace base::utf8 {

Decoded decode(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t avail = s.size() - pos;
  unsigned char b = p[0];
  if (b < 0x80) return {b, 1, true};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  // Maximal subpart: consume continuation bytes while they fit, stop at the first that does not.
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= avail) return {kReplacement, k, false};
    unsigned char c = p[k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return {kReplacement, k, false};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len, true};
}

bool is_valid(std::string_view s) { return valid_prefix(s) == s.size(); }

std::size_t valid_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Text is mostly ASCII: eight bytes with no high bit pass at once.
    std::uint64_t w;
    while (i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), (w & 0x8080808080808080ull) == 0)) i += 8;
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode(s, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return i;
}

std::size_t complete_prefix(std::string_view s) {
  // Look back at most 3 bytes for a lead byte whose sequence runs past the end.
  std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking
    std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > back && b >= 0xC2 && b <= 0xF4) {
      Decoded d = decode(s, n - back);
      // Only an incomplete but so far well-formed sequence is held back.
      if (d.length == back && !d.valid) return n - back;
    }
    return n;
  }
  return n;
}

std::string replace_invalid(std::string_view s) {
  std::size_t good = valid_prefix(s);
  if (good == s.size()) return std::string(s);
  std::string out(s.substr(0, good));
  out.reserve(s.size() + 8);
  std::size_t i = good;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    Decoded d = decode(s, i);
    if (d.valid)
      out.append(s.data() + i, d.length);
    else
      out += "\xEF\xBF\xBD";
    i += d.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Counts as `for_each_code_point` steps: ASCII eight bytes at a time, the well-formed two- and
// three-byte forms in place, and everything else (four-byte forms, ill-formed bytes) through
// `decode`, whose maximal subparts decide how many bytes an ill-formed piece takes.
std::size_t count_code_points(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  std::size_t n = 0, i = 0;
  while (i < size) {
    if (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        n += 8;
        i += 8;
        continue;
      }
    }
    unsigned char b = p[i];
    ++n;
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && size - i >= 2 && tail(p[i + 1])) {
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && size - i >= 3 && tail(p[i + 1]) && tail(p[i + 2]) &&
               !(b == 0xE0 && p[i + 1] < 0xA0) && !(b == 0xED && p[i + 1] > 0x9F)) {
      i += 3;
    } else {
      i += decode(s, i).length;
    }
  }
  return n;
}

}  // namespace base::utf8
