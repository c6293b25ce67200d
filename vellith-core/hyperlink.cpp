/*
 * Trims white space at the edges of inline runs, puts HTML or Markdown markup around text, and
 * judges and escapes link targets. Trimming and splitting share one scan from the front and one
 * from the back, both built on is_inline_space, so they agree on what outer space is. The HTML and
 * Markdown link writers share target_scheme and safe_scheme, but Markdown also turns down file
 * links. White-space positions are byte offsets into UTF-8, while separate_inline_texts returns
 * indexes into its slot list.
 */
#include "vellith-core/hyperlink.h"

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith {
namespace {

// Byte length of the inline white space at the start of s.
std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    if (!is_inline_space(d.code_point)) break;
    i += d.length;
  }
  return i;
}

// Byte position where the trailing inline white space of s begins.
std::size_t trailing_space_start(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    // Steps back over UTF-8 continuation bytes to the start of the last character. For U+3000 (E3
    // 80 80) at the end of a 3-byte text, k goes 2, 1, 0.
    std::size_t k = e - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    base::utf8::Decoded d = base::utf8::decode(s, k);
    // A decoded length that does not land exactly on e means the bytes are not one whole
    // character, so they are kept as text.
    if (k + d.length != e || !is_inline_space(d.code_point)) break;
    e = k;
  }
  return e;
}

bool has_non_space(std::string_view s) { return leading_space(s) < s.size(); }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_inline_space(char32_t c) { return base::is_unicode_space(c) || (c >= 0x1C && c <= 0x1F); }

std::vector<InlineRun> trim_inline_runs(std::vector<InlineRun> runs) {
  // The value runs.size() stands for "none found", so a paragraph of blank runs comes back as an
  // empty list.
  std::size_t first = runs.size();
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (has_non_space(runs[i].text)) {
      first = i;
      break;
    }
  if (first == runs.size()) return {};
  std::size_t last = first;
  // The test runs before the decrement, so i takes size - 1 down to first and the unsigned index
  // cannot wrap.
  for (std::size_t i = runs.size(); i-- > first;)
    if (has_non_space(runs[i].text)) {
      last = i;
      break;
    }
  // When first and last are the same run, the front must be cut before the tail is measured, or
  // the tail offset would be stale: " a " becomes "a ", then "a".
  runs[first].text.erase(0, leading_space(runs[first].text));
  runs[last].text.erase(trailing_space_start(runs[last].text));
  std::vector<InlineRun> out;
  // Blank runs between first and last stay because they separate words; only runs with no bytes
  // are dropped.
  for (std::size_t i = first; i <= last; ++i)
    if (!runs[i].text.empty()) out.push_back(std::move(runs[i]));
  return out;
}

// The three views point into the caller's text, which must outlive them, and joined in order they
// give it back.
OuterSplit split_outer_whitespace(std::string_view text) {
  std::size_t lead = leading_space(text);
  // Text that is all white space counts as leading only, otherwise the same bytes would turn up in
  // trailing too.
  if (lead == text.size()) return {text, text.substr(text.size()), text.substr(text.size())};
  std::size_t tail = trailing_space_start(text);
  return {text.substr(0, lead), text.substr(lead, tail - lead), text.substr(tail)};
}

std::string wrap_inline_formatting(std::string text, const InlineStyle& style,
                                   const std::optional<std::string>& hyperlink) {
  // The views in parts refer to text, so text must stay unchanged until the result is joined.
  OuterSplit parts = split_outer_whitespace(text);
  if (parts.core.empty()) return text;
  std::string core(parts.core);
  // Each call wraps what is already there, so later elements end up outside: bold and italic "x"
  // gives <em><strong>x</strong></em>.
  auto wrap = [&core](const char* open, const char* close) { core = std::string(open) + core + close; };
  if (style.bold) wrap("<strong>", "</strong>");
  if (style.italic) wrap("<em>", "</em>");
  if (style.underline) wrap("<u>", "</u>");
  if (style.strikethrough) wrap("<del>", "</del>");
  // Subscript wins when both flags are set.
  if (style.subscript)
    wrap("<sub>", "</sub>");
  else if (style.superscript)
    wrap("<sup>", "</sup>");
  if (hyperlink && is_safe_link_target(*hyperlink))
    core = "<a href=\"" + escape_html_attribute(*hyperlink) + "\">" + core + "</a>";
  return std::string(parts.leading) + core + std::string(parts.trailing);
}

namespace {
// The lower-cased scheme of a target as a browser reads it (leading controls and spaces and
// embedded tabs and line breaks dropped); empty when it has none or starts with a drive letter.
std::string target_scheme(std::string_view target) {
  std::size_t i = 0;
  while (i < target.size() && static_cast<unsigned char>(target[i]) <= 0x20) ++i;
  // Only the scheme's own letters are read: the rest of the target is not looked at.
  std::string scheme;
  for (; i < target.size(); ++i) {
    const char c = target[i];
    // Skipped rather than ending the scheme, so a target with a tab inside "http" is still judged
    // as http.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool part =
        scheme.empty() ? is_ascii_alpha(c) : is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    if (!part) break;
    scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The scan must have stopped at a colon: "docs/a:b" stops at the slash and has no scheme. A
  // single letter, as in "C:", is taken as a drive.
  if (scheme.size() < 2 || i >= target.size() || target[i] != ':') return {};
  return scheme;
}

bool safe_scheme(std::string_view scheme) {
  if (scheme.empty()) return true;
  for (const char* ok : {"http", "https", "mailto", "ftp", "ftps", "sftp", "file", "tel"})
    if (scheme == ok) return true;
  return false;
}
}  // namespace

bool is_safe_link_target(std::string_view target) { return safe_scheme(target_scheme(target)); }

// Differs from target_scheme: one letter is enough, so "C:" counts, while a digit, "+" or leading
// space before the colon gives false.
bool has_uri_scheme(std::string_view target) {
  std::size_t i = 0;
  while (i < target.size() && is_ascii_alpha(target[i])) ++i;
  return i > 0 && i < target.size() && target[i] == ':';
}

std::string escape_html_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#x27;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_link_destination(std::string_view target) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  // Must stay the exact complement of the branches below, since a byte that is neither plain nor
  // handled there would vanish from the output.
  auto plain = [](unsigned char b) {
    return !(b < 0x21 || b == 0x7F || b == '"' || b == '(' || b == ')' || b == '<' || b == '>' || b == '\\' ||
             b == '&');
  };
  for (std::size_t i = 0; i < target.size(); ++i) {
    auto b = static_cast<unsigned char>(target[i]);
    if (plain(b)) {  // a stretch of bytes that stay as they are goes in whole
      std::size_t end = i + 1;
      while (end < target.size() && plain(static_cast<unsigned char>(target[end]))) ++end;
      out.append(target.substr(i, end - i));
      // The loop's own increment then moves i to end, the first byte not yet written.
      i = end - 1;
    } else if (b < 0x21 || b == 0x7F || b == '"' || b == '(' || b == ')' || b == '<' || b == '>' || b == '\\') {
      // The two hex digits are the high and low half of the byte, so "(" (0x28) becomes %28. A "%"
      // is plain, so existing escapes are not escaped twice.
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else if (b == '&') {
      // Only an ampersand that begins something shaped like an entity is escaped: "&copy;" becomes
      // "&amp;copy;", while "a&b=1" stays.
      std::size_t j = i + 1;
      if (j < target.size() && target[j] == '#') ++j;
      std::size_t name_start = j;
      while (j < target.size() && (is_ascii_alpha(target[j]) || is_ascii_digit(target[j]) || target[j] == '_')) ++j;
      bool entity = j > name_start && j < target.size() && target[j] == ';';
      out += entity ? "&amp;" : "&";
    }
  }
  return out;
}

std::string markdown_link(std::string_view text, const std::optional<std::string>& hyperlink) {
  // A document's link to a local file stays text: the reader of the Markdown is not on the
  // machine the document came from, and a file: link would open their own files.
  if (!hyperlink) return std::string(text);
  const std::string scheme = target_scheme(*hyperlink);
  if (safe_scheme(scheme) && scheme != "file")
    return "[" + std::string(text) + "](" + escape_link_destination(*hyperlink) + ")";
  return std::string(text);
}

std::vector<std::size_t> separate_inline_texts(std::vector<InlineSlot>& slots) {
  std::vector<std::size_t> carrying;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].carries_text) carrying.push_back(i);
  std::vector<std::size_t> missed;
  for (std::size_t n = 1; n < carrying.size(); ++n) {
    std::size_t i = carrying[n - 1], j = carrying[n];
    InlineSlot& a = slots[i];
    InlineSlot& b = slots[j];
    // The left text is tried first, then the right one, then the first empty slot between them, so
    // each gap gets at most one space.
    if (a.can_take_space && a.text && !a.text->empty()) {
      *a.text += ' ';
      continue;
    }
    if (b.can_take_space && b.text && !b.text->empty()) {
      b.text->insert(b.text->begin(), ' ');
      continue;
    }
    bool placed = false;
    for (std::size_t k = i + 1; k < j; ++k)
      if (slots[k].is_empty_slot && slots[k].text) {
        *slots[k].text += ' ';
        placed = true;
        break;
      }
    // Records the right-hand slot of the pair.
    if (!placed) missed.push_back(j);
  }
  return missed;
}

}  // namespace vellith
