#include "vellith/detail/utf8.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

namespace vellith::detail {

namespace {
// Length of the valid prefix of a sequence starting at bytes[i] (Rust's error_len rules), and
// whether the sequence ran into the end of input.
struct SeqCheck {
  size_t len = 0;       // full length when valid
  size_t bad = 0;       // bytes of the maximal invalid prefix when invalid (>= 1)
  bool incomplete = false;
};
SeqCheck check_seq(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  SeqCheck r;
  if (c < 0x80) { r.len = 1; return r; }
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else { r.bad = 1; return r; }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) { r.incomplete = true; return r; }
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) { r.bad = k; return r; }
  }
  r.len = need + 1;
  return r;
}
}  // namespace

std::optional<char32_t> next_scalar(std::string_view s, size_t& i) {
  if (i >= s.size()) return std::nullopt;
  SeqCheck c = check_seq(s, i);
  if (c.len == 0) return std::nullopt;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  char32_t v;
  switch (c.len) {
    case 1: v = b(i); break;
    case 2: v = (char32_t(b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
    case 3: v = (char32_t(b(i) & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
    default:
      v = (char32_t(b(i) & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
          (b(i + 3) & 0x3F);
  }
  i += c.len;
  return v;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::optional<std::string> utf8_error(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    SeqCheck c = check_seq(s, i);
    if (c.len) { i += c.len; continue; }
    if (c.incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", c.bad, i);
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    SeqCheck c = check_seq(s, i);
    if (c.len) {
      out.append(s.substr(i, c.len));
      i += c.len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += c.incomplete ? s.size() - i : c.bad;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with_icase(std::string_view t, std::string_view p) {
  return t.size() >= p.size() && iequals_ascii(t.substr(0, p.size()), p);
}

std::string unicode_lower(std::string_view t) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_alnum_unicode(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_isdigit(static_cast<UChar32>(c)) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace vellith::detail
