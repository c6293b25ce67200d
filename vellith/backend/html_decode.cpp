// HTML bytes to text: marks, a declared encoding, unmarked UTF-16/32, UTF-8, windows-1252.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/html.h"

namespace vellith {

namespace {

// The pattern runs before the encoding is known, so it has to match over bytes that may not be
// UTF-8. It is anchored: only white space may stand before the "<?".
const base::Regex& xml_decl_regex() {
  static const base::Regex r = base::Regex::builtin(R"re((?i)^\s*<\?.*encoding=['"](.*?)['"].*\?>)re",
                                                    base::RegexOptions{.match_invalid_utf = true});
  return r;
}

// The lazy group ends at the first space, slash, semicolon, quote or '>', so both <meta
// charset=gbk> and content="text/html; charset=gbk" yield "gbk".
const base::Regex& meta_charset_regex() {
  static const base::Regex r = base::Regex::builtin(R"re((?i)<\s*meta[^>]+charset\s*=\s*["']?([^>]*?)[ /;'">])re",
                                                    base::RegexOptions{.match_invalid_utf = true});
  return r;
}

// Whether the bytes are UTF-8, ASCII checked eight bytes at a time (most of any page).
bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // No top bit set means eight ASCII bytes. Otherwise the loop steps on by one character and
      // tries a full word again from there; memcpy allows the word to start at an unaligned
      // address.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::decode(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// Decodes everything or nothing: one replaced character rejects the encoding, so that the caller
// can try its next candidate instead of keeping damaged text.
std::optional<std::string> strict(Encoding enc, std::string_view bytes) {
  if (enc.name == "replacement") return bytes.empty() ? std::optional<std::string>("") : std::nullopt;
  if (enc.name == "UTF-8") {
    if (!valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  auto [text, replaced] = decode_with_encoding(enc, bytes);
  if (replaced) return std::nullopt;
  return text;
}

std::optional<std::string> unmarked_utf32(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 4 != 0) return std::nullopt;  // "truncated UTF-32 input"
  auto r = decode_utf32_bytes(bytes, little_endian);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<std::string> declared_label(std::string_view bytes) {
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024));
  std::optional<base::RegexMatch> m = xml_decl_regex().find(head);
  bool from_meta = false;
  if (!m) {
    // The window grows with the page: 20,000 bytes are searched up to 2,048, and 100,000 bytes up
    // to 5,000.
    std::size_t window = std::max<std::size_t>(2048, bytes.size() / 20);
    m = meta_charset_regex().find(bytes.substr(0, std::min(bytes.size(), window)));
    from_meta = true;
  }
  if (!m || !m->has(1)) return std::nullopt;
  std::string label = base::ascii_lower(base::trim_unicode_space(base::utf8::replace_invalid(m->view(1))));
  if (label.empty()) return std::nullopt;
  if (from_meta) {
    // A page that the prescan finds declaring UTF-16 is ASCII-compatible by then: the HTML
    // standard reads it as UTF-8 (a UTF-16 page would have begun with its mark).
    auto enc = lookup_encoding_label(label);
    if (enc && (enc->name == "UTF-16LE" || enc->name == "UTF-16BE")) return std::string("utf-8");
  }
  return label;
}

}  // namespace

// Each step that fails falls through to the next, so the order decides the result. A borrowed
// result points into `bytes`, which must outlive it; the other results own their text.
DecodedText decode_html_bytes(std::string_view bytes) {
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (n >= 4) {
    // This must come before the UTF-16LE test, because FF FE 00 00 also begins with that
    // encoding's mark FF FE.
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0)
      if (auto t = unmarked_utf32(bytes.substr(4), true); t && n % 4 == 0) return DecodedText::owned(std::move(*t));
    if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
      if (auto t = unmarked_utf32(bytes.substr(4), false); t && n % 4 == 0) return DecodedText::owned(std::move(*t));
  }
  if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF && valid_utf8(bytes.substr(3)))
    return DecodedText::borrowed(bytes.substr(3));
  if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE)
    if (auto t = strict(Encoding{"UTF-16LE"}, bytes.substr(2))) return DecodedText::owned(std::move(*t));
  if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF)
    if (auto t = strict(Encoding{"UTF-16BE"}, bytes.substr(2))) return DecodedText::owned(std::move(*t));
  if (auto label = declared_label(bytes))
    if (auto enc = lookup_encoding_label(*label)) {
      if (enc->name == "UTF-8") {
        if (valid_utf8(bytes)) return DecodedText::borrowed(bytes);  // the page itself, not a copy
      } else if (auto t = strict(*enc, bytes)) {
        return DecodedText::owned(std::move(*t));
      }
    }
  // The patterns assume an ASCII first character and must precede the final UTF-8 check, which
  // would accept such bytes because NUL is valid UTF-8.
  if (n > 3) {
    // `i` counts the leading NULs. For '<', 3C 00 00 00 is UTF-32LE and 00 00 00 3C (i = 3)
    // UTF-32BE; for "<h", 3C 00 68 00 is UTF-16LE and 00 3C 00 68 (i = 1) UTF-16BE. A page of NULs
    // alone matches none.
    std::size_t i = 0;
    while (i < n && at(i) == 0) ++i;
    if (i < n) {
      std::optional<std::string> t;
      if (i == 0 && at(1) == 0 && at(2) == 0 && at(3) == 0) {
        t = unmarked_utf32(bytes, true);
      } else if (i == 0 && at(1) == 0 && at(2) != 0 && at(3) == 0) {
        t = strict(Encoding{"UTF-16LE"}, bytes);
      } else if (i == 1 && at(2) == 0) {
        t = strict(Encoding{"UTF-16BE"}, bytes);
      } else if (i == 3) {
        t = unmarked_utf32(bytes, false);
      }
      if (t) return DecodedText::owned(std::move(*t));
    }
  }
  if (valid_utf8(bytes)) return DecodedText::borrowed(bytes);
  std::string out;
  decode_windows1252(bytes, out);
  return DecodedText::owned(std::move(out));
}

}  // namespace vellith
