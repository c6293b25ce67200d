/*
 * Small text helpers that put `base::utf8` and ICU behind one interface: reading and appending
 * code points, checking or repairing UTF-8, and case and character classes. `next_scalar` stops at
 * invalid input, `utf8_error` describes it and `utf8_lossy` replaces it.
 */
#include "vellith/detail/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vellith::detail {

// `i` moves only on success. The end of the text and an invalid sequence both give none; `i <
// s.size()` tells them apart.
std::optional<char32_t> next_scalar(std::string_view s, size_t& i) {
  if (i >= s.size()) return std::nullopt;
  base::utf8::Decoded d = base::utf8::decode(s, i);
  if (!d.valid) return std::nullopt;
  i += d.length;
  return d.code_point;
}

void append_utf8(std::string& out, char32_t c) { base::utf8::append(out, c); }

std::optional<std::string> utf8_error(std::string_view s) {
  size_t i = base::utf8::valid_prefix(s);
  if (i == s.size()) return std::nullopt;
  base::utf8::Decoded d = base::utf8::decode(s, i);
  unsigned char lead = static_cast<unsigned char>(s[i]);
  // A well-begun sequence cut off by the end of the input, as against a wrong byte inside it.
  if (lead >= 0xC2 && lead <= 0xF4 && i + d.length == s.size())
    return fmt::format("incomplete utf-8 byte sequence from index {}", i);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", d.length, i);
}

std::string utf8_lossy(std::string_view s) { return base::utf8::replace_invalid(s); }

// Only ASCII letters are compared without case.
bool starts_with_icase(std::string_view t, std::string_view p) {
  return t.size() >= p.size() && iequals_ascii(t.substr(0, p.size()), p);
}

std::string unicode_lower(std::string_view t) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
  // The root locale keeps the result independent of the machine's language; Turkish rules would
  // turn "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_alnum_unicode(char32_t c) {
  // The numeric type adds characters such as "½", which are neither alphabetic nor decimal digits.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_isdigit(static_cast<UChar32>(c)) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace vellith::detail
