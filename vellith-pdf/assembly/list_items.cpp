/*
 * Splits the text of a list item into marker and content and builds the node for it.
 * parse_list_marker tries a bullet first, then a table of enumeration shapes; a shape only
 * proposes byte offsets where the marker may end, and rest_after_marker accepts one if white space
 * and more text follow. list_item_from_text runs that parser on the raw text, then on the text
 * without leading bullets, and picks one of four node forms by the result.
 */
#include "vellith-pdf/assembly/list_items.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

namespace {

// The character at `pos` and its length in bytes; length 0 at the end or on a broken sequence.
std::pair<char32_t, size_t> char_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {0, 0};
  auto d = base::utf8::decode(s, pos);
  if (!d.valid || d.length == 0) return {0, 0};
  return {d.code_point, d.length};
}

// ASCII digits are answered without asking ICU. The ICU categories also admit characters such as
// "Ⅳ" and "½", which take several bytes, so callers must advance by decoded length.
bool is_numeric(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  const int8_t t = u_charType(UChar32(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The end of the run of numeric characters starting at `pos` (pos itself when there is none).
size_t number_end(std::string_view s, size_t pos) {
  // char_at gives length 0 at the end of the text or on a broken sequence, which ends the loop.
  for (;;) {
    auto [c, n] = char_at(s, pos);
    if (!n || !is_numeric(c)) return pos;
    pos += n;
  }
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool byte_is(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

std::vector<size_t> none() { return {}; }

// number [ "." ] letter `close`, optionally behind an opening "(".
std::vector<size_t> number_letter(std::string_view s, bool open, char close) {
  // "3.a)" with close ')' goes: number ends at 1, the optional "." moves to 2, the letter to 3,
  // and ")" is found there, so the marker ends at 4.
  size_t p = 0;
  if (open) {
    if (!byte_is(s, 0, '(')) return none();
    p = 1;
  }
  size_t e = number_end(s, p);
  if (e == p) return none();
  if (byte_is(s, e, '.')) ++e;
  if (!(e < s.size() && ascii_letter(s[e]))) return none();
  ++e;
  if (!byte_is(s, e, close)) return none();
  return {e + 1};
}

// [ `open` ] number `close`.
std::vector<size_t> number_closed(std::string_view s, char open, char close) {
  // `open` of 0 means that no opening character is wanted. "[12]" starts its number at 1, ends it
  // at 3 and returns 4.
  size_t p = 0;
  if (open) {
    if (!byte_is(s, 0, open)) return none();
    p = 1;
  }
  size_t e = number_end(s, p);
  if (e == p || !byte_is(s, e, close)) return none();
  return {e + 1};
}

// A run of the given Roman numeral letters, then ".".
std::vector<size_t> roman(std::string_view s, std::string_view letters) {
  // The letters may stand in any order. Each caller passes letters of one case, so a mixed run
  // like "iV." does not match.
  size_t e = 0;
  while (e < s.size() && letters.find(s[e]) != std::string_view::npos) ++e;
  if (e == 0 || !byte_is(s, e, '.')) return none();
  return {e + 1};
}

std::vector<size_t> single_letter(std::string_view s, bool lower, char close) {
  // The length check comes first because both s[0] and s[1] are read.
  if (s.size() < 2) return none();
  const char c = s[0];
  if (!(lower ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z'))) return none();
  if (s[1] != close) return none();
  return {2};
}

// At least two number groups are needed, so "12." is left to number_closed. For "2.3." the loop
// stops at 3, as no number follows the last ".", and the ends offered are 4 and then 3.
std::vector<size_t> dotted_numbers(std::string_view s) {
  size_t e = number_end(s, 0);
  if (e == 0) return none();
  bool group = false;
  while (byte_is(s, e, '.')) {
    size_t next = number_end(s, e + 1);
    if (next == e + 1) break;
    e = next;
    group = true;
  }
  if (!group) return none();
  if (byte_is(s, e, '.')) return {e + 1, e};
  return {e};
}

bool is_bullet_char(char32_t c) {
  static constexpr char32_t kBullets[] = {0x2022, 0x2023, 0x25E6, 0x2043, 0x204C, 0x204D, 0x2219, 0x25AA,
                                          0x25AB, 0x25CF, 0x25CB, 0x002D, 0x002A, 0x002B, 0x00B7, 0x25BA,
                                          0x25B6, 0x25B8, 0x27A4, 0x27A2, 0x2713, 0x2714, 0x2717, 0x2718,
                                          0xF0B7, 0xF0A7, 0xF06E, 0xF076, 0xF0D8, 0xF0E0, 0xF0FC, 0xF0A8};
  return std::find(std::begin(kBullets), std::end(kBullets), c) != std::end(kBullets);
}

// These are stripped even with no white space after them, unlike the wider set in is_bullet_char.
// "-" and "+" are not among them, so "-5 degrees" keeps its sign.
bool is_leading_bullet(char32_t c) {
  static constexpr char32_t kLeading[] = {0x002A, 0x00B7, 0x2022, 0x25AA, 0x25E6, 0xF06E, 0xF076,
                                          0xF0A7, 0xF0A8, 0xF0B7, 0xF0D8, 0xF0E0, 0xF0FC};
  return std::find(std::begin(kLeading), std::end(kLeading), c) != std::end(kLeading);
}

// "12." and the like: more than one character, a final "." and only numeric characters before it.
bool numbered_marker(std::string_view m) {
  if (m.size() < 2 || m.back() != '.') return false;
  std::string_view body = m.substr(0, m.size() - 1);
  // The whole body must be one numeric run, so "1.2." is refused here and its marker stays in the
  // item's text.
  return !body.empty() && number_end(body, 0) == body.size();
}

// Returns 0 when there are no digits, when no "." follows them directly, or when the value doesn't
// fit 64 bits.
uint64_t marker_number(std::string_view m) {
  const std::string d = digits_prefix(m);
  if (d.empty() || !byte_is(m, d.size(), '.')) return 0;
  uint64_t v = 0;
  auto r = std::from_chars(d.data(), d.data() + d.size(), v);
  return r.ec == std::errc() ? v : 0;
}

}  // namespace

const std::vector<MarkerPattern>& enumeration_marker_patterns() {
  // Built once on the first call and kept for the life of the program, so the returned reference
  // stays valid.
  static const std::vector<MarkerPattern> patterns = {
      dotted_numbers,
      [](std::string_view s) { return number_letter(s, false, '.'); },
      [](std::string_view s) { return number_letter(s, false, ')'); },
      [](std::string_view s) { return number_letter(s, true, ')'); },
      [](std::string_view s) { return number_closed(s, 0, '.'); },
      [](std::string_view s) { return number_closed(s, 0, ')'); },
      [](std::string_view s) { return number_closed(s, '(', ')'); },
      [](std::string_view s) { return number_closed(s, '[', ']'); },
      [](std::string_view s) { return roman(s, "ivxlcdm"); },
      [](std::string_view s) { return roman(s, "IVXLCDM"); },
      [](std::string_view s) { return single_letter(s, true, '.'); },
      [](std::string_view s) { return single_letter(s, false, '.'); },
      [](std::string_view s) { return single_letter(s, true, ')'); },
      [](std::string_view s) { return single_letter(s, false, ')'); },
  };
  return patterns;
}

std::optional<std::string> rest_after_marker(std::string_view text, size_t pos) {
  auto [c, n] = char_at(text, pos);
  if (!n || !base::is_unicode_space(c)) return std::nullopt;
  // Exactly one white-space character is dropped, so "1.  x" leaves " x" as the rest.
  std::string_view rest = text.substr(pos + n);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<ListMarker> parse_list_marker(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A bullet without white space behind it is not final: control falls through to the enumeration
  // shapes.
  if (auto [c, n] = char_at(text, 0); n && is_bullet_char(c))
    if (auto rest = rest_after_marker(text, n)) return ListMarker{std::string(text.substr(0, n)), *rest, false};
  // For "2.3 Scope" the first shape offers end 3, a space follows, and the result is marker "2.3"
  // with rest "Scope".
  for (const auto& pattern : enumeration_marker_patterns())
    for (size_t end : pattern(text))
      if (auto rest = rest_after_marker(text, end)) return ListMarker{std::string(text.substr(0, end)), *rest, true};
  return std::nullopt;
}

// Removes a whole run of bullets but stops at white space, so "• • x" loses only the first one;
// the caller trims the space.
std::string_view trim_leading_bullets(std::string_view text) {
  for (;;) {
    auto [c, n] = char_at(text, 0);
    if (!n || !is_leading_bullet(c)) return text;
    text.remove_prefix(n);
  }
}

DocNode list_item_from_text(std::string_view text, PackedBox box, bool new_list) {
  const std::string_view s1 = base::trim_unicode_space_start(trim_leading_bullets(text));
  // The raw text goes first so that a proper bullet is kept as the marker. "•1. Apples" fails
  // there, for want of a space after the bullet, and then parses as "1." from s1.
  std::optional<ListMarker> m = parse_list_marker(text);
  const bool on_text = m.has_value();
  if (!m) m = parse_list_marker(s1);
  // Records the string the marker was cut from, so that the marker is a prefix of `orig` in every
  // branch that has one.
  const std::string orig(on_text ? text : s1);
  node::ListItem li;
  li.position = {box != 0, box};
  li.starts_new_list = new_list;
  li.level = 0;
  li.mode_override = 255;
  ListItemOverride src;
  if (!m) {
    // Without a marker the node gets a default one, while the override records an empty marker.
    // Node text is escaped here and below; the override keeps the unescaped form.
    li.text = escape_markdown_text(s1);
    li.marker = "\xC2\xB7";
    src = {std::string(s1), "", std::string(s1), false};
  } else if (!m->enumeration) {
    li.text = escape_markdown_text(m->rest);
    li.marker = m->marker;
    src = {orig, m->marker, m->rest, false};
  } else if (numbered_marker(m->marker)) {
    // "12. Pears" becomes number 12 with text "Pears"; the marker is held apart from the text.
    li.text = escape_markdown_text(m->rest);
    li.marker = m->marker;
    li.enumerated = true;
    li.number = marker_number(m->marker);
    src = {orig, m->marker, m->rest, true};
  } else {
    // Shapes such as "a)" or "2.3" have no single number to store, so the marker stays in the
    // visible text and the item is not flagged as enumerated.
    li.text = escape_markdown_text(m->marker + " " + m->rest);
    // The marker travels with the text for the reader; the flag byte is kept 0.
    li.extra = ListItemExtra{li.text, {}, m->marker};
    src = {orig, m->marker, m->rest, true};
  }
  li.override_ = std::move(src);
  return li;
}

}  // namespace vellith::pdf::assembly
