/*
 * Decodes HTML-style character references, numeric and named, into UTF-8. decode_text_references
 * walks a text from ampersand to ampersand and hands what follows each one to
 * decode_char_reference, which reports the replacement and how many bytes it used. Zero bytes used
 * means that the ampersand is literal. Names are found by binary search in a constant table,
 * numbers go through a set of replacement rules.
 */
#include "vellith/backend/webvtt/char_refs.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace vellith {

namespace {

// second is 0 for a name that stands for a single code point.
struct NamedEntry {
  std::string_view name;
  char32_t first, second;
};

// The entries must be sorted by name in byte order, uppercase before lowercase, or the binary
// search in find_named misses names.
constexpr NamedEntry kNamed[] = {
#include "vellith/backend/webvtt/named_references.inc"
};

const NamedEntry* find_named(std::string_view name) {
  auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                             [](const NamedEntry& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kNamed) || it->name != name) return nullptr;
  return it;
}

std::string entry_text(const NamedEntry& e) {
  std::string out;
  base::utf8::append(out, e.first);
  if (e.second) base::utf8::append(out, e.second);
  return out;
}

bool is_terminator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '#' || c == '&' || c == ';' || c == '<';
}

// The HTML standard's meanings of 0x80..0x9F (windows-1252); 0 keeps the number itself.
constexpr char32_t kC1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Zero, surrogates and numbers beyond Unicode become U+FFFD. Most control characters and the
// noncharacters give an empty string, which removes the reference from the text.
std::string numeric_replacement(std::uint64_t v, bool valid) {
  std::string out;
  if (!valid || v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
    base::utf8::append(out, 0xFFFD);
    return out;
  }
  if (v == 0x0B || v == 0x7F) return out;
  if (v >= 0x80 && v <= 0x9F) {
    // 0x80 becomes U+20AC; 0x81 has a 0 in the table and stays U+0081.
    char32_t c = kC1[v - 0x80];
    base::utf8::append(out, c ? c : static_cast<char32_t>(v));
    return out;
  }
  // The masked tests catch the last two code points of every plane, such as 0x1FFFE.
  if ((v >= 0x01 && v <= 0x08) || (v >= 0x0E && v <= 0x1F) || (v >= 0xFDD0 && v <= 0xFDEF) || (v & 0xFFFF) == 0xFFFE ||
      (v & 0xFFFF) == 0xFFFF)
    return out;
  base::utf8::append(out, static_cast<char32_t>(v));
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::optional<std::string> named_reference(std::string_view name) {
  if (const NamedEntry* e = find_named(name)) return entry_text(*e);
  return std::nullopt;
}

// in starts just after the ampersand, and consumed doesn't count it. "#x41;" gives "A" with 5
// consumed.
CharReference decode_char_reference(std::string_view in) {
  if (in.empty()) return {"&", 0};
  if (in[0] == '#') {
    std::size_t i = 1;
    bool hex = i < in.size() && (in[i] == 'x' || in[i] == 'X');
    if (hex) ++i;
    std::size_t d0 = i;
    std::uint64_t v = 0;
    bool valid = true;
    while (i < in.size() && (hex ? is_hex(in[i]) : (in[i] >= '0' && in[i] <= '9'))) {
      // v is at most 0xFFFFFFFF before each step, so the 64-bit product can't overflow. Once
      // invalid, further digits are still consumed.
      if (valid) {
        v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(hex ? hex_value(in[i]) : in[i] - '0');
        if (v > 0xFFFFFFFFull) valid = false;
      }
      ++i;
    }
    if (i == d0) return {"&", 0};
    std::size_t consumed = i + (i < in.size() && in[i] == ';' ? 1 : 0);
    return {numeric_replacement(v, valid), consumed};
  }
  if (is_terminator(in[0])) return {"&", 0};
  // The name: at most 32 characters, none starting more than 127 bytes in.
  std::size_t n = 0, chars = 0;
  while (n < in.size() && chars < 32 && n <= 127 && !is_terminator(in[n])) {
    auto d = base::utf8::decode(in, n);
    // Advances by at least one byte, so the loop ends even if decode reports length 0.
    n += std::max<std::size_t>(d.length, 1);
    ++chars;
  }
  std::size_t cand = n + (n < in.size() && in[n] == ';' ? 1 : 0);
  if (const NamedEntry* e = find_named(in.substr(0, cand))) return {entry_text(*e), cand};
  // Shorter prefixes (in practice the legacy names without a semicolon), longest first.
  for (std::size_t len = cand - 1; len >= 2; --len) {
    // A continuation byte at the cut means that the prefix would end inside a character.
    if ((static_cast<unsigned char>(in[len]) & 0xC0) == 0x80) continue;
    if (const NamedEntry* e = find_named(in.substr(0, len))) return {entry_text(*e), len};
  }
  return {"&", 0};
}

// Gives nullopt when a reference decodes to a line break, as "&#10;" does; line breaks already in
// the text are copied. Replacements aren't scanned again.
std::optional<std::string> decode_text_references(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    CharReference r = decode_char_reference(text.substr(amp + 1));
    if (r.consumed == 0) {
      out += '&';
      i = amp + 1;
      continue;
    }
    if (r.replacement.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    out += r.replacement;
    i = amp + 1 + r.consumed;
  }
  return out;
}

}  // namespace vellith
