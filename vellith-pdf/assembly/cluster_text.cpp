/*
 * Picks the text cells that lie in a layout cluster, joins them into one string and cleans the
 * result. cluster_text runs the whole path: cells_in_cluster selects by overlap, join_cell_texts
 * chooses at each cell end between a space, a kept hyphen and a dropped one, and normalize_text
 * repairs the joined string. Joining and clean-up work on decoded code points and encode again at
 * the end. The only shared state is a per-thread flag, set through KeepTypography, that makes
 * normalize_text skip normalize_typography.
 */
#include "vellith-pdf/assembly/cluster_text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::assembly {

namespace {

thread_local bool t_keep_typography = false;

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  base::utf8::for_each_code_point(s, [&](char32_t c, size_t, size_t) { out.push_back(c); });
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) base::utf8::append(out, c);
  return out;
}

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool alphanumeric(char32_t c) {
  if (alphabetic(c)) return true;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool word_char(char32_t c) { return c == U'_' || alphanumeric(c); }
bool uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
// The soft hyphen U+00AD is not among these: join_cell_texts puts a plain space after it, and
// normalize_text then removes the pair, which closes the word.
bool hyphen_like(char32_t c) { return c == U'-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212; }

// Maximal runs of word characters.
std::vector<std::u32string_view> words(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !word_char(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && word_char(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// A box with its edges the wrong way round has area 0, which is how intersection gets 0 for boxes
// that do not meet.
float area(float l, float t, float r, float b) {
  float w = r - l, h = b - t;
  w = w > 0 ? w : 0;  // a NaN difference counts as 0
  h = h > 0 ? h : 0;
  return w * h;
}
// NaN-ignoring extremes.
float fmax_(float a, float b) { return std::fmax(a, b); }
float fmin_(float a, float b) { return std::fmin(a, b); }
float intersection(const LayoutCluster& c, const TextCell& t) {
  return area(fmax_(c.left, t.left), fmax_(c.top, t.top), fmin_(c.right, t.right), fmin_(c.bottom, t.bottom));
}

std::u32string nfkc(std::u32string_view run) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFKCInstance(&err);
  if (U_FAILURE(err)) return std::u32string(run);
  std::u16string in;
  for (char32_t c : run) {
    if (c > 0xFFFF) {
      // 0xD7C0 is 0xD800 less 0x10000 >> 10, so the offset needs no separate subtraction: U+1D400
      // gives 0xD7C0 + 0x75 = 0xD835, then 0xDC00.
      in.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      in.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      in.push_back(static_cast<char16_t>(c));
    }
  }
  // A normal form longer than this buffer makes ICU report an overflow, and the run is then
  // returned unchanged.
  std::u16string out(in.size() * 4 + 8, u'\0');
  int32_t len = unorm2_normalize(n, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                 reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &err);
  if (U_FAILURE(err)) return std::u32string(run);
  out.resize(static_cast<size_t>(len));
  std::u32string r;
  for (size_t i = 0; i < out.size(); ++i) {
    char32_t c = out[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < out.size()) c = 0x10000 + ((c - 0xD800) << 10) + (out[++i] - 0xDC00);
    r.push_back(c);
  }
  return r;
}

bool arabic_letter(char32_t c) { return c >= 0x0620 && c <= 0x064A; }
bool ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

// The first pass turns an alef with madda or hamza followed by lam into lam, alef, but only after
// an Arabic letter other than lam: U+0628 U+0623 U+0644 becomes U+0628 U+0644 U+0623. At the start
// of a word the pair stands, since words do begin with alef and lam. The second pass puts a space
// wherever an Arabic letter touches an ASCII one.
std::u32string arabic_fixups(std::u32string_view c) {
  std::u32string swapped;
  for (size_t i = 0; i < c.size();) {
    if ((c[i] == 0x0622 || c[i] == 0x0623 || c[i] == 0x0625) && i > 0 && i + 1 < c.size() && c[i + 1] == 0x0644 &&
        arabic_letter(c[i - 1]) && c[i - 1] != 0x0644) {
      swapped.push_back(0x0644);
      swapped.push_back(c[i]);
      i += 2;
    } else {
      swapped.push_back(c[i++]);
    }
  }
  std::u32string out;
  for (size_t i = 0; i < swapped.size(); ++i) {
    if (i > 0 && ((arabic_letter(swapped[i - 1]) && ascii_letter(swapped[i])) ||
                  (ascii_letter(swapped[i - 1]) && arabic_letter(swapped[i]))))
      out.push_back(U' ');
    out.push_back(swapped[i]);
  }
  return out;
}

void erase_all(std::u32string& s, std::u32string_view what) {
  size_t at = 0;
  while ((at = s.find(what, at)) != std::u32string::npos) s.erase(at, what.size());
}

}  // namespace

bool is_region_label(std::string_view label) {
  return label == "form" || label == "table" || label == "document_index" || label == "key_value_region";
}

std::vector<std::vector<size_t>> assign_cells_to_clusters(std::span<const LayoutCluster> clusters,
                                                          std::span<const TextCell> cells) {
  std::vector<std::vector<size_t>> out(clusters.size());
  if (clusters.empty()) return out;
  for (size_t k = 0; k < cells.size(); ++k) {
    const TextCell& cell = cells[k];
    if (!base::has_non_space(cell.text)) continue;
    // The floor of 1 avoids dividing by zero for a cell without extent.
    float cell_area = std::max(area(cell.left, cell.top, cell.right, cell.bottom), 1.0f);
    size_t best = SIZE_MAX;
    // On a tie the earlier cluster wins, apart from the exception below. A cell of area 100 with
    // 25 in one cluster and 40 in another has fractions 0.25 and 0.4 and goes to the second; with
    // 20 or less in each it goes nowhere.
    float best_frac = 0;
    for (size_t i = 0; i < clusters.size(); ++i) {
      const auto& c = clusters[i];
      if (is_region_label(c.label) || c.label == "picture") continue;
      float frac = intersection(c, cell) / cell_area;
      if (!(frac > 0.2f)) continue;
      // A cluster made from text cells (confidence 0) takes a cell tied with a model cluster.
      if (best == SIZE_MAX || frac > best_frac ||
          (frac == best_frac && c.confidence == 0.0f && !(clusters[best].confidence == 0.0f))) {
        best = i;
        best_frac = frac;
      }
    }
    if (best != SIZE_MAX) out[best].push_back(k);
  }
  return out;
}

// The pointers refer into `cells`, so its storage must outlive the result. Region and picture
// clusters get cells here too, unlike in assign_cells_to_clusters.
std::vector<const TextCell*> cells_in_cluster(const LayoutCluster& cluster, std::span<const TextCell> cells) {
  std::vector<const TextCell*> out;
  for (const auto& cell : cells) {
    float cell_area = std::max(area(cell.left, cell.top, cell.right, cell.bottom), 1.0f);
    if (intersection(cluster, cell) / cell_area > 0.5f) out.push_back(&cell);
  }
  return out;
}

// The whole first run of letters must match, so "orange" is not taken for "or". Leading blanks are
// not skipped; join_cell_texts passes trimmed text.
bool starts_with_conjunction(std::string_view text) {
  std::u32string s = decode(text);
  size_t n = 0;
  while (n < s.size() && alphabetic(s[n])) ++n;
  if (n == 0 || n > 8) return false;
  std::u16string in;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c > 0xFFFF) return false;  // no conjunction holds such a letter
    in.push_back(static_cast<char16_t>(c));
  }
  std::u16string low(in.size() * 3 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = u_strToLower(reinterpret_cast<UChar*>(low.data()), static_cast<int32_t>(low.size()),
                             reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &err);
  if (U_FAILURE(err)) return false;
  low.resize(static_cast<size_t>(len));
  for (std::u16string_view w : {u"y", u"or", u"et", u"ou", u"en", u"und", u"bzw", u"and", u"oder", u"sowie"})
    if (low == w) return true;
  return false;
}

std::string join_cell_texts(std::span<const TextCell* const> cells) {
  std::vector<std::u32string> texts;
  for (const TextCell* c : cells) {
    std::string_view t = base::trim_unicode_space(c->text);
    if (!t.empty()) texts.push_back(decode(t));
  }
  std::u32string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::u32string& text = texts[i];
    if (i == 0) {
      out += text;
      continue;
    }
    const std::u32string& prev = texts[i - 1];
    // The character before the hyphen must be a letter or number, so a free-standing dash, as in
    // "a -", is followed by a space like other text.
    bool hyphen = prev.size() >= 2 && hyphen_like(prev.back()) && alphanumeric(prev[prev.size() - 2]);
    if (!hyphen) {
      out += U' ';
      out += text;
      continue;
    }
    if (starts_with_conjunction(encode(text))) {
      out += U' ';
      out += text;
      continue;
    }
    auto pw = words(prev), tw = words(text);
    // The hyphen stays after a single character ("e-" + "mail"), between an uppercase and a
    // lowercase letter ("GPU-" + "based"), before an ASCII digit ("type-" + "2"), or when either
    // word holds an underscore or is absent. Otherwise it goes: "infor-" + "mation" gives
    // "information".
    bool keep = pw.empty() || pw.back().find(U'_') != std::u32string_view::npos || pw.back().size() < 2 || tw.empty() ||
                tw.front().find(U'_') != std::u32string_view::npos ||
                (uppercase(pw.back().back()) && lowercase(tw.front().front())) ||
                (tw.front().front() >= U'0' && tw.front().front() <= U'9');
    // `out` ends with `prev`, which was trimmed, so its last character is the hyphen.
    if (!keep) out.pop_back();
    out += text;
  }
  // Normalising must come after the joining: "infor" with a soft hyphen, a space and "mation"
  // closes up only because normalize_text sees hyphen and space together.
  return normalize_text(encode(out));
}

std::string cluster_text(const LayoutCluster& cluster, std::span<const TextCell> cells) {
  auto members = cells_in_cluster(cluster, cells);
  std::string t = join_cell_texts(members);
  if (t.ends_with("\xC2\xAD")) t.resize(t.size() - 2);
  return t;
}

std::string digits_prefix(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

bool keep_typography() { return t_keep_typography; }
// The member is initialised before the body runs, so it holds the old value. Nested objects must
// end in reverse order, on the thread that made them, for the flag to come back right.
KeepTypography::KeepTypography(bool on) : saved_(t_keep_typography) { t_keep_typography = on; }
KeepTypography::~KeepTypography() { t_keep_typography = saved_; }

std::string normalize_typography(std::string_view text) {
  std::u32string s = decode(text), out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c == 0x2018 || c == 0x2019 || c == 0x201B)
      out += U'\'';
    else if (c >= 0x201C && c <= 0x201F)
      out += U'"';
    else if (c == 0x201A)
      out += U',';
    else if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212)
      out += U'-';
    else if (c == 0x2044)
      out += U'/';
    else if (c == 0x2022)
      out += char32_t{0xB7};
    else if (c == 0x2026)
      out += U"...";
    else
      out += c;
  }
  return encode(out);
}

std::string expand_ligatures(std::string_view text) {
  std::u32string s = decode(text);
  auto presentation = [](char32_t c) { return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF); };
  bool any = std::any_of(s.begin(), s.end(), [&](char32_t c) {
    return c == 0x0132 || c == 0x0133 || c == 0xF0A0 || (c >= 0xFB00 && c <= 0xFB06) || presentation(c);
  });
  if (!any) return std::string(text);
  // Only runs of Arabic presentation forms go through NFKC; applied to the whole text it would
  // also turn "²" into "2". Each run is flushed before the next other character, or after the
  // loop, which keeps the order.
  std::u32string out, pending;
  for (char32_t c : s) {
    if (presentation(c)) {
      pending.push_back(c);
      continue;
    }
    if (!pending.empty()) {
      out += nfkc(pending);
      pending.clear();
    }
    switch (c) {
      case 0xFB00: out += U"ff"; break;
      case 0xFB01: out += U"fi"; break;
      case 0xFB02: out += U"fl"; break;
      case 0xFB03: out += U"ffi"; break;
      case 0xFB04: out += U"ffl"; break;
      case 0xFB05:
      case 0xFB06: out += U"st"; break;
      case 0x0132: out += U"IJ"; break;
      case 0x0133: out += U"ij"; break;
      case 0xF0A0: break;  // symbol fonts map it to a blank
      default: out += c;
    }
  }
  if (!pending.empty()) out += nfkc(pending);
  return encode(out);
}

std::string normalize_text(std::string_view text) {
  // Read before the marks are erased below, because afterwards nothing shows that the text goes
  // on.
  const bool soft = base::trim_unicode_space_end(text).ends_with("\xC2\xAD");
  std::u32string s = decode(text);
  // The mark goes together with the space after it first, so "co", U+0002, " operate" becomes
  // "cooperate". Erasing single marks first would leave "co operate".
  erase_all(s, U"\u0002 ");
  erase_all(s, U"\u00AD ");
  std::erase_if(s, [](char32_t c) { return c == 0x02 || c == 0xAD; });
  std::string t = encode(s);
  if (!t_keep_typography) t = normalize_typography(t);
  for (char& c : t)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  t = std::string(base::trim_unicode_space(t));
  t = expand_ligatures(t);
  // The Arabic repair has to follow expand_ligatures: arabic_letter knows the base letters U+0620
  // to U+064A, not the presentation forms that are converted there.
  std::u32string u = decode(t);
  if (std::any_of(u.begin(), u.end(), arabic_letter)) t = encode(arabic_fixups(u));
  // A text of nothing but marks and blanks stays empty instead of becoming a lone soft hyphen.
  if (soft && !t.empty()) t += "\xC2\xAD";
  return t;
}

std::string normalize_item_text(std::string_view text) {
  std::string t = normalize_text(text);
  if (t.ends_with("\xC2\xAD")) t.resize(t.size() - 2);
  return t;
}

}  // namespace vellith::pdf::assembly
