/*
 * Pairs outline entries with heading candidates by text likeness and turns the depths of the
 * matched entries into consecutive levels. Each text is compared in up to two normalised forms,
 * with and without its leading number, and pairs are scored by code point. Matching is greedy in
 * outline order: a candidate taken by an earlier entry is gone for the later ones, so the order of
 * the outline affects the result. The text helpers return fresh strings and share no state.
 */
#include "vellith-pdf/order/outline_match.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::order {

namespace {

// When ICU reports an error the text comes back as it was, so callers go on with text that may not
// be composed.
std::string nfc(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return std::string(s);
  icu::UnicodeString out =
      n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size()))), err);
  if (U_FAILURE(err)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

std::u32string chars_of(std::string_view s) {
  std::u32string out;
  for (size_t at = 0; at < s.size();) {
    auto d = base::utf8::decode(s, at);
    // Malformed input becomes U+FFFD, and the step is at least one byte, so the loop always ends.
    out.push_back(d.valid ? d.code_point : U'\uFFFD');
    at += d.length ? d.length : 1;
  }
  return out;
}

// Letter-like and other numbers count as well as decimal digits, so a superscript two or a
// fraction sign survives the trimming at the ends.
bool alphanumeric(char32_t c) {
  const int8_t t = u_charType(UChar32(c));
  return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) || t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER ||
         t == U_OTHER_NUMBER;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t skip_space(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    auto d = base::utf8::decode(s, pos);
    if (!d.valid || !base::is_unicode_space(d.code_point)) break;
    pos += d.length;
  }
  return pos;
}

// Sets len only when it returns true. The position must not lie beyond the end of the text,
// because substr would throw; the end itself is fine.
bool dash_at(std::string_view s, size_t pos, size_t* len) {
  if (pos < s.size() && (s[pos] == '-' || s[pos] == ':')) return *len = 1, true;
  if (s.substr(pos).starts_with("\xE2\x80\x93") || s.substr(pos).starts_with("\xE2\x80\x94")) return *len = 3, true;
  return false;
}

// The longest block common to a[a0, a1) and b[b0, b1): earliest in a, then in b, among equals.
size_t matched_chars(const std::u32string& a, size_t a0, size_t a1, const std::u32string& b, size_t b0, size_t b1) {
  if (a0 >= a1 || b0 >= b1) return 0;
  size_t best = 0, bi = a0, bj = b0;
  std::vector<size_t> prev(b1 - b0 + 1, 0), cur(b1 - b0 + 1, 0);
  for (size_t i = a0; i < a1; ++i) {
    for (size_t j = b0; j < b1; ++j) {
      const size_t k = j - b0 + 1;
      // Each cell holds the length of the common run ending at a[i] and b[j], extended from the
      // diagonal cell of the previous row. Columns are shifted by one so that column 0 stays zero
      // as a border.
      cur[k] = a[i] == b[j] ? prev[k - 1] + 1 : 0;
      if (cur[k] > best) {
        // The block ends at (i, j); strictly longer only, so the earliest start in a (then b) stays.
        best = cur[k];
        bi = i + 1 - best;
        bj = j + 1 - best;
      }
    }
    std::swap(prev, cur);
    std::fill(cur.begin(), cur.end(), 0);
  }
  if (best == 0) return 0;
  // Only text before the block in both strings, or after it in both, can add to the count, so
  // matches never cross. For "abxcd" and "abcd" the block "ab" comes first, then "cd" on the
  // right, 4 in total.
  return best + matched_chars(a, a0, bi, b, b0, bj) + matched_chars(a, bi + best, a1, b, bj + best, b1);
}

}  // namespace

std::string normalize_for_match(std::string_view text) {
  const std::string s = nfc(text);
  std::string joined;
  for (size_t at = 0; at < s.size();) {
    const size_t start = skip_space(s, at);
    size_t end = start;
    while (end < s.size()) {
      auto d = base::utf8::decode(s, end);
      if (d.valid && base::is_unicode_space(d.code_point)) break;
      end += d.length ? d.length : 1;
    }
    if (end > start) joined += (joined.empty() ? "" : " ") + s.substr(start, end - start);
    at = end;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(joined.data(), int32_t(joined.size())));
  // The root locale makes lower-casing independent of the machine's language settings, so "I"
  // becomes "i" under a Turkish locale too.
  u.toLower(icu::Locale::getRoot());
  std::string lowered;
  u.toUTF8String(lowered);
  std::u32string c = chars_of(lowered);
  // Trimming works on code points, so no UTF-8 sequence is cut. "(B)  Notes:" ends up as "b)
  // notes", and a text of punctuation alone becomes empty.
  size_t b = 0, e = c.size();
  while (b < e && !alphanumeric(c[b])) ++b;
  while (e > b && !alphanumeric(c[e - 1])) --e;
  std::string out;
  for (size_t k = b; k < e; ++k) base::utf8::append(out, c[k]);
  return out;
}

std::string strip_numbering_prefix(std::string_view text, const NumberingLexicon& lexicon) {
  const std::string s = nfc(text);
  const std::string_view t = base::trim_unicode_space_start(s);
  std::optional<size_t> end;
  if (auto [m, at] = match_keyword_prefix(lexicon, t); m) {
    end = at;
  } else if (t.starts_with("\xC2\xA7")) {
    size_t p = 0;
    while (t.substr(p).starts_with("\xC2\xA7")) p += 2;
    p = skip_space(t, p);
    const size_t run = p;
    while (p < t.size() && (digit(t[p]) || t[p] == '.')) ++p;
    // A section sign without a number after it leaves end unset, and the text stays whole.
    if (p > run) end = p;
  } else {
    size_t p = t.starts_with("(") ? 1 : 0;
    if (p < t.size() && digit(t[p])) {
      while (p < t.size() && digit(t[p])) ++p;
      // Runs over "2.3.1" group by group, taking a final dot or closing bracket along. Digits need
      // no terminator here, so "1 Introduction" loses its 1 as well.
      for (;;) {
        if (p < t.size() && (t[p] == ')' || t[p] == ']')) {
          ++p;
          break;
        }
        if (p < t.size() && t[p] == '.') {
          ++p;
          if (p < t.size() && digit(t[p])) {
            while (p < t.size() && digit(t[p])) ++p;
            continue;
          }
        }
        break;
      }
      end = p;
    } else {
      size_t q = p;
      while (q < t.size() && letter(t[q])) ++q;
      const size_t n = q - p;
      // Letters count as a number only when there are one or two of them and punctuation follows;
      // "See: notes" is kept whole.
      if (n == 1 || n == 2) {
        size_t len = 0;
        if (q < t.size() && (t[q] == ')' || t[q] == '.' || t[q] == ']'))
          end = q + 1;
        else if (dash_at(t, skip_space(t, q), &len))
          end = q;
      }
    }
  }
  if (!end) return s;
  size_t p = *end;
  // Clears any mix of spaces, dots, closing brackets and dashes left after the number: for
  // "Chapter 3: Results" the colon and then the space go. A text that was only a number becomes
  // empty.
  for (;;) {
    const size_t after_space = skip_space(t, p);
    if (after_space != p) {
      p = after_space;
      continue;
    }
    size_t len = 0;
    if (p < t.size() && (t[p] == ')' || t[p] == '.')) {
      ++p;
      continue;
    }
    if (dash_at(t, p, &len)) {
      p += len;
      continue;
    }
    break;
  }
  return std::string(t.substr(p));
}

std::vector<std::string> match_variants(std::string_view text, const NumberingLexicon& lexicon) {
  std::vector<std::string> out;
  std::string a = normalize_for_match(text), b = normalize_for_match(strip_numbering_prefix(text, lexicon));
  if (!a.empty()) out.push_back(a);
  // An empty stripped form is dropped, so "3." yields just "3" and cannot match other bare numbers
  // through empty texts.
  if (!b.empty() && b != a) out.push_back(b);
  return out;
}

float similarity_ratio(std::string_view a, std::string_view b) {
  const std::u32string x = chars_of(a), y = chars_of(b);
  // Two empty texts would otherwise divide zero by zero.
  if (x.empty() && y.empty()) return 1.0f;
  const size_t m = matched_chars(x, 0, x.size(), y, 0, y.size());
  // With "abxcd" and "abcd" this is 2 * 4 / (5 + 4), about 0.89.
  return 2.0f * float(m) / float(x.size() + y.size());
}

std::vector<std::optional<size_t>> match_outline_levels(std::span<const OutlineCandidate> candidates,
                                                        std::span<const OutlineEntry> outline,
                                                        const NumberingLexicon& lexicon, float threshold) {
  std::vector<std::vector<std::string>> cand_variants;
  for (const auto& c : candidates) cand_variants.push_back(match_variants(c.text, lexicon));
  std::vector<bool> used(candidates.size());
  std::vector<std::pair<size_t, uint64_t>> matches;
  for (const auto& e : outline) {
    const std::string_view title = base::trim_unicode_space(e.title);
    if (title.empty()) continue;
    // Without a page to filter by, the text has to agree better: a threshold of 0.85 becomes 0.95,
    // and 0.95 is capped at 1.
    const float need = e.page_known ? threshold : std::min(threshold + 0.1f, 1.0f);
    const auto title_variants = match_variants(title, lexicon);
    std::optional<size_t> best;
    float best_score = 0, best_distance = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
      if (used[k]) continue;
      // A candidate whose page is unknown passes the filter for every page.
      if (e.page_known && candidates[k].page != 0 && candidates[k].page != e.page) continue;
      float score = 0;
      for (const auto& a : cand_variants[k]) {
        for (const auto& b : title_variants) {
          score = std::max(score, similarity_ratio(a, b));
          // One text containing the other lifts the score to at least 0.92. "results" against
          // "experimental results" has a ratio of only 14 / 27, about 0.52. The four-character
          // minimum keeps short fragments from matching this way.
          if (chars_of(a).size() >= 4 && chars_of(b).size() >= 4 &&
              (a.find(b) != std::string::npos || b.find(a) != std::string::npos))
            score = std::max(score, 0.92f);
        }
      }
      if (score < need) continue;
      // A missing height counts as infinitely far, so in a tie a candidate with a known distance
      // wins; between two unknown ones the earlier candidate stays.
      const float distance =
          candidates[k].top && e.top ? std::fabs(*candidates[k].top - *e.top) : std::numeric_limits<float>::infinity();
      if (!best || score > best_score + 0.000001f ||
          (std::fabs(score - best_score) <= 0.000001f && distance < best_distance)) {
        best = k;
        best_score = score;
        best_distance = distance;
      }
    }
    if (best) {
      used[*best] = true;
      matches.push_back({*best, e.depth});
    }
  }
  // Depths of matched entries only, sorted and without duplicates: 0, 2 and 5 become levels 1, 2
  // and 3, so unmatched depths leave no gaps.
  std::set<uint64_t> depths;
  for (const auto& m : matches) depths.insert(m.second);
  std::map<uint64_t, size_t> level;
  size_t next = 1;
  for (uint64_t d : depths) level[d] = next++;
  std::vector<std::optional<size_t>> out(candidates.size());
  for (const auto& [k, d] : matches) out[k] = level[d];
  return out;
}

}  // namespace vellith::pdf::order
