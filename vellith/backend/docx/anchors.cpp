/*
 * Makes anchor ids by walking UTF-8 text one character at a time. Bookmark names and headings
 * follow different rules: a rejected character leaves a dash in a bookmark anchor but vanishes
 * from a heading anchor. Headings take two steps, first filtering and lowering the characters,
 * then joining the words and cutting the front.
 */
#include "vellith/backend/docx/anchors.h"

#include <unicode/uchar.h>

#include <vector>

#include "base/unicode_space.h"
#include "vellith/detail/utf8.h"

namespace vellith::docx {

namespace {

bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// U+00AA is the first letter past ASCII, so characters below it need no ICU lookup.
bool letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC));
}

// Any numeric type counts, so "²" and "½" pass as well as digits.
bool numeric(char32_t c) {
  return (c >= '0' && c <= '9') ||
         (c >= 0xB2 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

}  // namespace

std::string anchor_slug(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    size_t start = i;
    auto c = detail::next_scalar(name, i);
    if (!c) {
      out += '-';
      ++i;
      continue;
    }
    if (ascii_alnum(*c) || *c == '-' || *c == '.' || *c == '_' || (*c >= 0x80 && (letter(*c) || numeric(*c))))
      out.append(name.substr(start, i - start));
    else
      out += '-';
  }
  return out;
}

void anchor_slug_chars(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    auto c = detail::next_scalar(text, i);
    if (!c) {
      ++i;
      continue;
    }
    if (letter(*c) || numeric(*c))
      out += detail::unicode_lower(text.substr(start, i - start));
    else if (base::is_unicode_space(*c) || *c == '-' || *c == '.' || *c == '_')
      out.append(text.substr(start, i - start));
  }
}

std::string heading_anchor_slug(std::string_view text) {
  // The kept characters, lowered, then split at white space.
  std::string kept;
  anchor_slug_chars(text, kept);
  // Words split at white space, joined with "-" (kept characters are valid UTF-8 by now).
  std::string joined;
  bool pending_break = false;
  size_t k = 0;
  while (k < kept.size()) {
    size_t start = k;
    auto c = detail::next_scalar(kept, k);
    if (!c) break;
    if (base::is_unicode_space(*c)) {
      // Noted only once a word has been written, so leading and trailing white space give no dash
      // and a run of it gives one.
      pending_break = !joined.empty();
      continue;
    }
    // This control character cannot occur in the kept text, so it marks word breaks alone. "1.
    // Intro: Part 2" is filtered to "1. intro part 2", and cutting before the first letter leaves
    // "intro-part-2".
    if (pending_break) joined += '\x01';
    pending_break = false;
    joined.append(kept.substr(start, k - start));
  }
  // Drop everything before the first letter.
  size_t j = 0, first = std::string::npos;
  while (j < joined.size()) {
    size_t start = j;
    auto c = detail::next_scalar(joined, j);
    if (!c) ++j;
    if (c && letter(*c)) {
      first = start;
      break;
    }
  }
  if (first == std::string::npos) return "section";
  std::string out;
  for (char ch : joined.substr(first)) out += ch == '\x01' ? '-' : ch;
  return out;
}

}  // namespace vellith::docx
