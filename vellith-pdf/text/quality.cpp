/*
 * Judges extracted text by counting symptoms in its code points. The broken-layer verdict runs its
 * tests in order: length, share of unusable characters, lines with such characters inside, share
 * of accented Latin letters, and finally the vowel share of ordinary words. The first decisive
 * test returns, and the later ones give up with false when too few letters remain to judge. The
 * quality score is separate: it searches the raw UTF-8 with the shared regex table for leftovers
 * of undecoded glyph names.
 */
#include "vellith-pdf/text/quality.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf {

namespace {

// White space plus the information separators U+001C..U+001F.
bool is_ws(uint32_t c) { return base::is_unicode_space(c) || (c >= 0x1C && c <= 0x1F); }
bool is_control(uint32_t c) { return (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) && !is_ws(c); }
bool is_private(uint32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}
bool is_bad(uint32_t c) { return is_private(c) || c == 0xFFFD || is_control(c); }

std::vector<uint32_t> chars_of(std::string_view s) {
  std::vector<uint32_t> out;
  size_t p = 0;
  while (p < s.size()) out.push_back(next_utf8(s, p));
  return out;
}

std::string from_chars(const std::vector<uint32_t>& v, size_t b, size_t e) {
  std::string s;
  for (size_t i = b; i < e; ++i) append_utf8(s, v[i]);
  return s;
}

std::string strip(std::string_view s) {
  auto c = chars_of(s);
  size_t b = 0, e = c.size();
  while (b < e && is_ws(c[b])) ++b;
  while (e > b && is_ws(c[e - 1])) --e;
  return from_chars(c, b, e);
}

// CR LF counts as one boundary, and a terminator at the very end adds no empty line: "a\r\nb\n"
// gives "a" and "b".
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  auto c = chars_of(s);
  size_t start = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    uint32_t x = c[i];
    bool boundary = x == 0x0A || x == 0x0B || x == 0x0C || x == 0x0D || x == 0x1C || x == 0x1D || x == 0x1E ||
                    x == 0x85 || x == 0x2028 || x == 0x2029;
    if (!boundary) continue;
    out.push_back(from_chars(c, start, i));
    if (x == 0x0D && i + 1 < c.size() && c[i + 1] == 0x0A) ++i;
    start = i + 1;
  }
  if (start < c.size()) out.push_back(from_chars(c, start, c.size()));
  return out;
}

// Below U+00AA only the ASCII letters are alphabetic, so the ICU lookup is skipped for them;
// lowercase() uses the same bound.
bool alphabetic(uint32_t c) {
  if (c < 0xAA) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool latin_range(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         (c >= 0xF8 && c <= 0x24F) || (c >= 0x250 && c <= 0x2AF) || (c >= 0x1D00 && c <= 0x1DBF) ||
         (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F) || (c >= 0xA720 && c <= 0xA7FF) ||
         (c >= 0xAB30 && c <= 0xAB6F) || (c >= 0xFB00 && c <= 0xFB06) || (c >= 0xFF21 && c <= 0xFF3A) ||
         (c >= 0xFF41 && c <= 0xFF5A);
}

bool lowercase(uint32_t c) {
  if (c < 0xAA) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

// Takes the first code point of the canonical decomposition, so an accent does not hide the vowel:
// U+00E9 becomes e plus U+0301 and counts as e. The hex values listed below do not decompose to a
// plain vowel and must be named. If ICU fails, the character is tested as it is.
bool vowel(uint32_t c) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
  uint32_t first = c;
  if (U_SUCCESS(st)) {
    icu::UnicodeString d = nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), st);
    if (U_SUCCESS(st) && d.length() > 0) first = static_cast<uint32_t>(d.char32At(0));
  }
  uint32_t l = static_cast<uint32_t>(u_tolower(static_cast<UChar32>(first)));
  return l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u' || l == 'y' || l == 0xE6 || l == 0xF8 || l == 0x131 ||
         l == 0x153 || l == 0x259;
}

// Compiled once per process and shared; each match uses its own match data.
struct Pattern {
  base::Regex re;
  explicit Pattern(const char* p) : re(base::Regex::builtin(p, {1'000'000, std::nullopt, false, true})) {}
  // Calls f(start, end) for each non-overlapping match; returns the count.
  template <typename F>
  size_t each(std::string_view s, F&& f, bool anchored = false) const {
    size_t n = 0, pos = 0;
    while (pos <= s.size()) {
      auto m = anchored ? re.match_at(s, pos) : re.find(s, pos);
      if (!m) break;
      ++n;
      f(m->begin(), m->end());
      if (anchored) break;
      pos = m->end() > m->begin() ? m->end() : m->end() + 1;
    }
    return n;
  }
};

// The patterns are built on the first call, and C++ makes that initialisation thread-safe. The
// index must be 0 to 4. Pattern 3 starts with ^ and is used with the anchored form of each().
const Pattern& pat(int i) {
  static const Pattern p0("GLYPH<[^>]*>"), p1("GLYPH<[0-9A-Fa-f]+>"), p2("(?:/G\\d+){2,}"), p3("^(?:/\\w+\\s*){2,}"),
      p4("\\b[A-Za-z](?:/[a-z]{1,3}\\.[a-z]{1,3}){2,}\\b");
  const Pattern* all[] = {&p0, &p1, &p2, &p3, &p4};
  return *all[i];
}

}  // namespace

// Drops the first character only if it is unusable and stands alone or before white space, which
// is kept. U+F0B7 followed by " item" gives " item", while U+F0B7 glued to "item" comes back
// unchanged.
std::string strip_leading_marker(std::string_view line) {
  auto c = chars_of(line);
  if (c.empty()) return std::string(line);
  uint32_t f = c[0];
  if (!(is_private(f) || f == 0xFFFD || is_control(f))) return std::string(line);
  if (c.size() == 1) return {};
  if (is_ws(c[1])) return from_chars(c, 1, c.size());
  return std::string(line);
}

std::vector<uint32_t> latin_letters(std::string_view text) {
  std::vector<uint32_t> out;
  for (uint32_t c : chars_of(text)) {
    if (alphabetic(c) && latin_range(c)) out.push_back(c);
  }
  return out;
}

bool text_layer_is_broken(std::string_view text) {
  std::string s = strip(text);
  if (utf8_count(s) < 20) return false;
  auto lines = split_lines(s);
  for (auto& l : lines) l = strip_leading_marker(l);
  size_t total = 0, bad = 0;
  for (const auto& l : lines) {
    for (uint32_t c : chars_of(l)) {
      if (is_ws(c)) continue;
      ++total;
      if (is_bad(c)) ++bad;
    }
  }
  if (total == 0) return false;
  // Three percent of the non-white characters is enough: 3 bad ones in 100 give true. Leading
  // markers are already gone, so a bulleted list does not add to the count.
  if (static_cast<double>(bad) >= 0.03 * static_cast<double>(total)) return true;
  size_t dirty = 0;
  for (const auto& l : lines) {
    auto c = chars_of(strip(l));
    // Starts at 1 because a marker glued to its word survives strip_leading_marker and should not
    // make the line dirty. Private-use characters are not counted here.
    for (size_t i = 1; i < c.size(); ++i) {
      if (c[i] == 0xFFFD || is_control(c[i])) {
        ++dirty;
        break;
      }
    }
  }
  // At least three dirty lines are needed however short the text is: 20 lines need 3, 50 lines
  // need 5.
  if (static_cast<double>(dirty) >= std::max(0.1 * static_cast<double>(lines.size()), 3.0)) return true;
  std::string cleaned;
  size_t last = 0;
  // Each GLYPH<...> placeholder becomes a space, so its own letters stay out of the letter counts
  // and the words around it stay apart.
  pat(0).each(s, [&](size_t b, size_t e) {
    cleaned.append(s, last, b - last);
    cleaned.push_back(' ');
    last = e;
  });
  cleaned.append(s, last, std::string::npos);
  auto letters = latin_letters(cleaned);
  if (letters.size() < 50) return false;
  size_t accented = 0;
  for (uint32_t c : letters) accented += (c >= 0xC0 && c <= 0x24F);
  if (static_cast<double>(accented) >= 0.5 * static_cast<double>(letters.size())) return true;
  std::vector<uint32_t> kept;
  auto cc = chars_of(cleaned);
  size_t i = 0;
  while (i < cc.size()) {
    while (i < cc.size() && is_ws(cc[i])) ++i;
    size_t b = i;
    while (i < cc.size() && !is_ws(cc[i])) ++i;
    std::vector<uint32_t> word;
    for (size_t k = b; k < i; ++k) {
      if (alphabetic(cc[k]) && latin_range(cc[k])) word.push_back(cc[k]);
    }
    // Only words of 3 to 20 Latin letters with a lowercase one are kept, so acronyms and long
    // unbroken strings do not distort the vowel share.
    if (word.size() >= 3 && word.size() <= 20 && std::any_of(word.begin(), word.end(), lowercase))
      kept.insert(kept.end(), word.begin(), word.end());
  }
  if (kept.size() < 200) return false;
  size_t v = 0;
  for (uint32_t c : kept) v += vowel(c);
  // With 200 kept letters, 49 vowels give true and 50 give false.
  return static_cast<double>(v) < 0.25 * static_cast<double>(kept.size());
}

double text_quality_score(std::string_view text) {
  if (text.find("\xEF\xBF\xBD") != std::string_view::npos) return 0;
  auto none = [](size_t, size_t) {};
  if (pat(1).each(text, none)) return 0;
  if (pat(2).each(text, none)) return 0;
  if (pat(3).each(text, none, true)) return 0;
  // One hit of the earlier patterns already gives 0, but this one is graded: two matches still
  // give 1.0, three give 0.7 and ten or more give 0. Empty text scores 1.0.
  size_t n = pat(4).each(text, none);
  if (n < 3) return 1.0;
  return std::max(0.0, 1.0 - 0.1 * static_cast<double>(n));
}

}  // namespace vellith::pdf
