/*
 * Finds raised and lowered characters in placed paragraphs and footnotes and replaces those nodes
 * with inline paragraphs made of marked runs. script_positions walks the nodes in order, remembers
 * the current page and caches that page's glyphs. For each text, rewrite_text picks the glyphs
 * inside its box, marks them from size and baseline, aligns the characters with the glyphs and
 * marks the matched glyphs once more. Marks are 0 for base text, 1 for lowered and 2 for raised.
 * Whenever the evidence is too thin the node stays as it was.
 */
#include "vellith-pdf/text/script_position.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith-pdf/text/page_text.h"

namespace vellith::pdf {

namespace {

bool glyph_white(uint32_t c) { return base::is_unicode_space(c); }
bool pass_white(uint32_t c) { return glyph_white(c) || (c >= 0x1C && c <= 0x1F); }
bool alnum(uint32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool letter(uint32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool note_symbol(uint32_t c) {
  return c == '#' || c == '*' || c == 0xA7 || c == 0xB6 || c == 0x2016 || c == 0x2020 || c == 0x2021;
}

// Floats in total order (negative NaN first, positive NaN last), so that a NaN read from a
// damaged file cannot break the sorts.
int64_t total_key(double v) {
  // For negative values the mask flips every bit but the sign, so larger magnitudes sort lower;
  // positive values keep their bits. Negative zero becomes -1 and sorts just below positive zero
  // at 0.
  int64_t k;
  std::memcpy(&k, &v, sizeof k);
  return k ^ static_cast<int64_t>(static_cast<uint64_t>(k >> 63) >> 1);
}
bool total_less(double a, double b) { return total_key(a) < total_key(b); }

// Expects sorted input and gives 0 for an empty list. An even count averages the two middle
// values: 1, 2, 4, 9 gives 3.
double median_sorted(const std::vector<double>& v) {
  if (v.empty()) return 0;
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end(), total_less);
  return median_sorted(v);
}

}  // namespace

// The index is zero-based, and one past the last page yields an empty list. Each glyph carries two
// sets of coordinates: x0 to y1 and the baseline stay unrotated for script_position_pass, while
// left to bottom follow the page rotation with the origin at the top left, for comparison with
// node boxes.
std::vector<ScriptGlyph> page_script_glyphs(PdfDocument& doc, size_t index) {
  std::vector<ScriptGlyph> out;
  if (index >= doc.pages.size()) return out;
  ObjId page = doc.pages[index];
  PageRect box = page_box(doc.qpdf(), page);
  float W = box.x1 - box.x0, H = box.y1 - box.y0;
  int rot = page_rotation(doc.qpdf(), page);
  for (const TextGlyph& g : page_glyphs(doc, page)) {
    if (g.invisible || glyph_white(g.ch) || !g.has_origin || !std::isfinite(g.bbox[0])) continue;
    ScriptGlyph s;
    s.code_point = g.ch;
    s.x0 = g.bbox[0];
    s.y0 = g.bbox[1];
    s.x1 = g.bbox[2];
    s.y1 = g.bbox[3];
    s.baseline = g.origin_y;
    s.size = g.effective_size;
    s.upright = g.quad_ref == 0;
    // W and H are the unrotated page size. On a 600 by 800 page, a glyph at x 10 to 20 and y 30 to
    // 42 gets left 30, top 10, right 42, bottom 20 for rotation 90, and left 758, top 580, right
    // 770, bottom 590 for rotation 270.
    switch (rot) {
      case 90:
        s.left = s.y0;
        s.top = s.x0;
        s.right = s.y1;
        s.bottom = s.x1;
        break;
      case 180:
        s.left = W - s.x1;
        s.top = s.y0;
        s.right = W - s.x0;
        s.bottom = s.y1;
        break;
      case 270:
        s.left = H - s.y1;
        s.top = W - s.x1;
        s.right = H - s.y0;
        s.bottom = W - s.x0;
        break;
      default:
        s.left = s.x0;
        s.top = H - s.y1;
        s.right = s.x1;
        s.bottom = H - s.y0;
    }
    out.push_back(s);
  }
  return out;
}

// Returns one mark per input glyph at the same index; glyphs skipped while building lines keep 0.
// The input order matters, because lines are cut by comparing each glyph with the one before it.
std::vector<uint8_t> script_position_pass(const std::vector<ScriptGlyph>& g) {
  std::vector<uint8_t> marks(g.size(), 0);
  // Lines.
  std::vector<std::vector<size_t>> lines;
  double line_max = 0;
  for (size_t i = 0; i < g.size(); ++i) {
    // Written as !(size > 0) so that a NaN size is skipped as well.
    if (!g[i].upright || !(g[i].size > 0) || pass_white(g[i].code_point)) continue;
    if (!lines.empty() && !lines.back().empty()) {
      const ScriptGlyph& last = g[lines.back().back()];
      const ScriptGlyph& first = g[lines.back().front()];
      double X = std::max<double>(g[i].size, line_max);
      double db = std::fabs(g[i].baseline - last.baseline);
      // A glyph moving right starts a new line only when its baseline shifts by more than 0.85 of
      // the larger size; one moving left also does so when it returns close to the line's start.
      // At size 10, a shift of 12 breaks the line, while a superscript 4 higher stays on it.
      bool fresh = g[i].x0 >= last.x0 ? db > 0.85 * X : (db > 0.85 * X || g[i].x0 <= first.x0 + 0.15 * X);
      if (!fresh) {
        lines.back().push_back(i);
        line_max = std::max<double>(line_max, g[i].size);
        continue;
      }
    }
    lines.push_back({i});
    line_max = g[i].size;
  }
  for (const auto& line : lines) {
    double biggest = 0;
    for (size_t i : line) biggest = std::max<double>(biggest, g[i].size);
    // The tolerance separates real levels from small baseline jitter: size 12 allows 0.48, and
    // small type never gets less than 0.25.
    double tol = std::max(0.25, 0.04 * biggest);
    std::vector<size_t> by_base = line;
    std::stable_sort(by_base.begin(), by_base.end(),
                     [&](size_t a, size_t b) { return total_less(g[a].baseline, g[b].baseline); });
    // Glyphs come in ascending baseline order, so each level's baselines stay sorted.
    std::vector<std::vector<size_t>> levels;
    std::vector<double> level_bases;
    for (size_t i : by_base) {
      // Comparing with the median of the level, not with its last glyph, keeps a slow drift from
      // chaining distant baselines into one level.
      if (!levels.empty() && std::fabs(g[i].baseline - median_sorted(level_bases)) <= tol) {
        levels.back().push_back(i);
        level_bases.push_back(g[i].baseline);
        continue;
      }
      levels.push_back({i});
      level_bases.assign(1, g[i].baseline);
    }
    if (levels.size() < 2) continue;
    // Holds the largest letter or digit size on each level, so big punctuation cannot make a level
    // look like base text. Z is the largest of them, and a line without letters or digits is left
    // unmarked.
    std::vector<double> lsize(levels.size(), 0);
    double Z = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      for (size_t i : levels[l]) {
        if (alnum(g[i].code_point)) lsize[l] = std::max<double>(lsize[l], g[i].size);
      }
      Z = std::max(Z, lsize[l]);
    }
    if (Z == 0) continue;
    size_t ref = levels.size();
    size_t best_alnum = 0, best_count = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      // The reference level needs at least 90 percent of the largest size, then wins by letters
      // and digits, then by glyph count. With sizes 10 and 7, the second level fails against 9.
      // The level that supplied Z passes this test, so ref is a valid index after the loop.
      if (lsize[l] < 0.9 * Z) continue;
      size_t na = 0;
      for (size_t i : levels[l]) na += alnum(g[i].code_point);
      if (ref == levels.size() || na > best_alnum || (na == best_alnum && levels[l].size() > best_count)) {
        ref = l;
        best_alnum = na;
        best_count = levels[l].size();
      }
    }
    std::vector<double> sizes, bases;
    for (size_t i : levels[ref]) {
      sizes.push_back(g[i].size);
      bases.push_back(g[i].baseline);
    }
    double S = median(sizes), rb = median(bases);
    std::vector<uint8_t> cand(line.size(), 0);
    for (size_t k = 0; k < line.size(); ++k) {
      const ScriptGlyph& x = g[line[k]];
      // Baselines grow upwards, so a positive difference means raised. With S at 10, a glyph of
      // size 7 that sits 3.5 higher gets 2; a shift of 0.3 is below the 0.5 minimum, and a shift
      // of 8 exceeds the glyph's own size, so neither is a candidate.
      double d = x.baseline - rb;
      if (x.size <= 0.85 * S && std::fabs(d) >= std::max(0.05 * S, 0.4) && std::fabs(d) <= x.size)
        cand[k] = d > 0 ? 2 : 1;
    }
    size_t k = 0;
    while (k < line.size()) {
      if (!cand[k]) {
        ++k;
        continue;
      }
      // The range from k up to e is the longest stretch of equal candidates in line order, and it
      // is accepted or rejected as a whole.
      size_t e = k;
      while (e < line.size() && cand[e] == cand[k]) ++e;
      double rx0 = 1e300, rx1 = -1e300;
      bool any_alnum = false, all_notes = true, all_letters = true;
      for (size_t q = k; q < e; ++q) {
        const ScriptGlyph& x = g[line[q]];
        rx0 = std::min<double>(rx0, x.x0);
        rx1 = std::max<double>(rx1, x.x1);
        any_alnum |= alnum(x.code_point);
        all_notes &= note_symbol(x.code_point);
        all_letters &= letter(x.code_point);
      }
      // Horizontal distance between the stretch and glyph n, whichever side it lies on;
      // overlapping boxes give 0.
      auto gap = [&](size_t n) { return std::max({rx0 - g[line[n]].x1, g[line[n]].x0 - rx1, 0.0}); };
      std::vector<size_t> nbs;
      if (k > 0) nbs.push_back(k - 1);
      if (e < line.size()) nbs.push_back(e);
      bool ok = false;
      for (size_t n : nbs) {
        // A script needs something to attach to: a base glyph within 0.6 of the base size, or a
        // candidate of the opposite kind, as when a superscript is stacked on a subscript. A
        // stretch that fills its whole line has no neighbour and is rejected.
        if ((cand[n] && cand[n] != cand[k]) || (!cand[n] && gap(n) <= 0.6 * S)) ok = true;
      }
      // Punctuation alone is not taken as a script, unless the whole stretch consists of note
      // symbols such as * or a dagger.
      if (ok && !any_alnum && !all_notes) ok = false;
      if (ok && nbs.size() == 2 && all_letters) {
        bool glued = true;
        // Small shifted letters squeezed between base letters on both sides, within 0.15 of the
        // base size, are read as part of a word and stay unmarked.
        for (size_t n : nbs) glued &= !cand[n] && letter(g[line[n]].code_point) && gap(n) <= 0.15 * S;
        if (glued) ok = false;
      }
      if (ok) {
        for (size_t q = k; q < e; ++q) marks[line[q]] = cand[k];
      }
      k = e;
    }
  }
  return marks;
}

// Produces comparison keys, each paired with the index of the character it came from.
// Compatibility normalisation can give several keys for one character: U+FB01 at index 5 gives f
// and i, both with index 5. Text and glyphs go through the same folding, so a superscript two
// matches a plain 2 and curly quotes match straight ones.
std::vector<std::pair<uint32_t, size_t>> script_match_keys(const std::vector<uint32_t>& chars) {
  std::vector<std::pair<uint32_t, size_t>> out;
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(st);
  for (size_t i = 0; i < chars.size(); ++i) {
    if (pass_white(chars[i])) continue;
    icu::UnicodeString n(static_cast<UChar32>(chars[i]));
    if (nfkc && U_SUCCESS(st)) {
      UErrorCode s2 = U_ZERO_ERROR;
      icu::UnicodeString t = nfkc->normalize(n, s2);
      if (U_SUCCESS(s2)) n = t;
    }
    for (int32_t k = 0; k < n.length(); k = n.moveIndex32(k, 1)) {
      auto c = static_cast<uint32_t>(n.char32At(k));
      // Needed a second time because normalisation can itself introduce a space: U+00A8 becomes a
      // space plus U+0308.
      if (pass_white(c)) continue;
      if ((c >= 0x2010 && c <= 0x2014) || c == 0x2212)
        c = '-';
      else if (c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x2032)
        c = '\'';
      else if (c == 0x201C || c == 0x201D || c == 0x201E || c == 0x2033)
        c = '"';
      out.push_back({c, i});
    }
  }
  return out;
}

// Finds the longest common run, then searches what lies left and right of it. The blocks come back
// in ascending order and never cross. Equal inputs are answered before the limit is checked;
// different inputs beyond the limit give no blocks, which makes rewrite_text leave the node alone.
std::vector<MatchBlock> script_matching_blocks(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                               size_t limit) {
  std::vector<MatchBlock> blocks;
  if (a == b) {
    if (!a.empty()) blocks.push_back({0, 0, a.size()});
    return blocks;
  }
  if (std::max(a.size(), b.size()) > limit) return blocks;
  std::unordered_map<uint32_t, std::vector<size_t>> where;
  for (size_t j = 0; j < b.size(); ++j) where[b[j]].push_back(j);
  // Run lengths of the previous and the current row of a, by position in b plus one; only the
  // entries a row wrote are cleared again, so a window costs what its matches cost.
  std::vector<size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0), prev_set, cur_set;
  auto longest = [&](size_t alo, size_t ahi, size_t blo, size_t bhi) {
    MatchBlock best{alo, blo, 0};
    prev_set.clear();
    for (size_t i = alo; i < ahi; ++i) {
      cur_set.clear();
      if (auto it = where.find(a[i]); it != where.end()) {
        // Positions were added in ascending order, so a binary search finds the first one inside
        // the window.
        auto from = std::lower_bound(it->second.begin(), it->second.end(), blo);
        for (auto p = from; p != it->second.end() && *p < bhi; ++p) {
          // The slot j + 1 holds the run ending at b[j], so prev[j] is the run ending one step
          // earlier in both sequences. For a = "xab" and b = "ab", the row for a writes 1 into
          // slot 1, the row for b reads it and writes 2 into slot 2, and best becomes {1, 0, 2}.
          size_t j = *p, k = prev[j] + 1;
          cur[j + 1] = k;
          cur_set.push_back(j + 1);
          // The strict comparison keeps the first of several equally long runs, so the result is
          // deterministic.
          if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
        }
      }
      // Clearing before the swap hands the next row an all-zero cur; stale lengths would join runs
      // that are not adjacent.
      for (size_t t : prev_set) prev[t] = 0;
      std::swap(prev, cur);
      std::swap(prev_set, cur_set);
    }
    // The last row's entries go too, since both arrays are shared by all windows.
    for (size_t t : prev_set) prev[t] = 0;
    return best;
  };
  struct Window {
    size_t alo, ahi, blo, bhi;
  };
  // An explicit stack avoids deep recursion on long texts. The order in which windows are handled
  // does not matter, as the blocks are sorted afterwards.
  std::vector<Window> stack{{0, a.size(), 0, b.size()}};
  while (!stack.empty()) {
    Window w = stack.back();
    stack.pop_back();
    MatchBlock m = longest(w.alo, w.ahi, w.blo, w.bhi);
    if (m.size == 0) continue;
    blocks.push_back(m);
    if (w.alo < m.a && w.blo < m.b) stack.push_back({w.alo, m.a, w.blo, m.b});
    if (m.a + m.size < w.ahi && m.b + m.size < w.bhi) stack.push_back({m.a + m.size, w.ahi, m.b + m.size, w.bhi});
  }
  std::sort(blocks.begin(), blocks.end(), [](const MatchBlock& x, const MatchBlock& y) {
    return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
  });
  std::vector<MatchBlock> merged;
  for (const MatchBlock& m : blocks) {
    if (!merged.empty() && merged.back().a + merged.back().size == m.a && merged.back().b + merged.back().size == m.b)
      merged.back().size += m.size;
    else
      merged.push_back(m);
  }
  return merged;
}

namespace {

// Stands beside the marks 0, 1 and 2 for a character not settled yet. Characters that still carry
// it when the runs are built are left out of the text.
constexpr uint8_t kUndecided = 255;

std::vector<uint32_t> code_points(std::string_view text) {
  std::vector<uint32_t> out;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) { out.push_back(c); });
  return out;
}

// The one rewrite of a placed paragraph or footnote; false leaves the node as it was.
struct NodeContext {
  // One-based, with 0 meaning that no page node has been met yet.
  uint64_t page = 0;
  float W = 0, H = 0;
  const std::vector<ScriptGlyph>* glyphs = nullptr;
};

struct NodeBox {
  float l, t, r, b;  // top-left page coordinates
};

// Each early return gives nullopt before anything is changed. On success the result holds the
// marked runs and, as its inner node, a footnote or a paragraph with the rebuilt text, depending
// on whether footnote_label is set.
std::optional<node::InlineParagraph> rewrite_text(const std::string& escaped, const NodeBox& box,
                                                  const NodeContext& ctx, const std::string* footnote_label,
                                                  const std::optional<std::string>& footnote_link) {
  std::string_view trimmed = base::trim_unicode_space(escaped);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() >= 2 && trimmed.starts_with("$$") && trimmed.ends_with("$$")) return std::nullopt;
  // Runs take a hyperlink only from the footnote, so text with its own Markdown link would lose it
  // when rebuilt.
  if (trimmed.find("](") != std::string_view::npos) return std::nullopt;
  std::vector<uint32_t> text = code_points(unescape_markdown_text(escaped));

  // Slack for rounded box coordinates: a page 612 wide allows about 1.7 units on either side. The
  // centre of a glyph decides, so one that merely overlaps the edge is not selected.
  const float tx = ctx.W / 512 + 0.5f, ty = ctx.H / 512 + 0.5f;
  const std::vector<ScriptGlyph>& page = *ctx.glyphs;
  std::vector<ScriptGlyph> sel;
  for (const ScriptGlyph& g : page) {
    float cx = (g.left + g.right) / 2, cy = (g.top + g.bottom) / 2;
    if (box.l - tx <= cx && cx <= box.r + tx && box.t - ty <= cy && cy <= box.b + ty) sel.push_back(g);
  }
  std::vector<uint8_t> first = script_position_pass(sel);
  // Most of the work lies in the alignment below, so text whose glyphs show no script at all
  // leaves here.
  if (std::all_of(first.begin(), first.end(), [](uint8_t m) { return m == 0; })) return std::nullopt;

  auto ka = script_match_keys(text);
  if (ka.empty()) return std::nullopt;
  std::vector<uint32_t> glyph_chars;
  glyph_chars.reserve(sel.size());
  for (const ScriptGlyph& g : sel) glyph_chars.push_back(g.code_point);
  auto kb = script_match_keys(glyph_chars);
  std::vector<uint32_t> ca, cb;
  for (const auto& k : ka) ca.push_back(k.first);
  for (const auto& k : kb) cb.push_back(k.first);
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> glyph_of(text.size(), kNone);
  size_t mapped = 0;
  for (const MatchBlock& m : script_matching_blocks(ca, cb)) {
    for (size_t p = 0; p < m.size; ++p) {
      size_t c = ka[m.a + p].second;
      // The first glyph matched to a character wins, so a character that expanded to several keys
      // is counted once.
      if (glyph_of[c] == kNone) glyph_of[c] = kb[m.b + p].second, ++mapped;
    }
  }
  size_t solid = 0;
  for (uint32_t c : text) solid += !pass_white(c);
  // At least 80 percent of the non-white characters must have a glyph: with 50 of them, 40 matches
  // go on and 39 stop.
  if (static_cast<double>(mapped) < 0.8 * static_cast<double>(solid)) return std::nullopt;

  // Second pass over the matched glyphs only, so the line context is the text's own.
  std::vector<size_t> used;
  for (size_t gi : glyph_of)
    if (gi != kNone) used.push_back(gi);
  // Sorting restores the page order that script_position_pass relies on and allows the binary
  // search below. Duplicates arise when one ligature glyph serves two characters, such as a
  // separate f and i.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<ScriptGlyph> matched;
  matched.reserve(used.size());
  for (size_t gi : used) matched.push_back(sel[gi]);
  std::vector<uint8_t> second = script_position_pass(matched);
  std::vector<uint8_t> mark(text.size(), kUndecided);
  bool any = false;
  for (size_t c = 0; c < text.size(); ++c) {
    if (glyph_of[c] == kNone) continue;
    size_t at = static_cast<size_t>(std::lower_bound(used.begin(), used.end(), glyph_of[c]) - used.begin());
    mark[c] = second[at];
    any |= mark[c] == 1 || mark[c] == 2;
  }
  if (!any) return std::nullopt;

  // Characters without a glyph take the mark their decided neighbours agree on.
  std::vector<uint8_t> decided = mark;
  for (size_t c = 0; c < text.size(); ++c) {
    if (pass_white(text[c]) || mark[c] != kUndecided) continue;
    std::optional<uint8_t> before, after;
    // Looking back reads mark, including characters filled a moment ago, so a gap of several
    // characters is settled from left to right. With 2 on both sides the whole gap becomes 2; with
    // 2 before and 0 after it becomes 0. A missing side also gives 0.
    for (size_t k = c; k-- > 0;)
      if (!pass_white(text[k]) && mark[k] != kUndecided) {
        before = mark[k];
        break;
      }
    for (size_t k = c + 1; k < text.size(); ++k)
      if (!pass_white(text[k]) && decided[k] != kUndecided) {
        after = decided[k];
        break;
      }
    mark[c] = before && after && *before == *after ? *before : 0;
  }

  // Whitespace between two solid characters: their common mark, dropped where a script glyph
  // touches its base on the page, else the mark of the side it leads into.
  size_t prev_solid = kNone;
  // Only white space between two solid characters is filled in. Leading and trailing white space
  // stays undecided and so drops out of the runs.
  for (size_t c = 0; c < text.size(); ++c) {
    if (pass_white(text[c])) continue;
    if (prev_solid != kNone && c > prev_solid + 1) {
      uint8_t m1 = mark[prev_solid], m2 = mark[c], fill;
      if (m1 == m2) {
        fill = m1;
      } else {
        bool touch = false;
        if (glyph_of[prev_solid] != kNone && glyph_of[c] != kNone) {
          const ScriptGlyph& a = sel[glyph_of[prev_solid]];
          const ScriptGlyph& b = sel[glyph_of[c]];
          double size = std::max(a.size, b.size);
          // At size 10, the right glyph must start less than 1 unit after the left one ends. The
          // space in "H 2" then disappears if the 2 sits directly against the H on the page.
          touch = std::fabs(static_cast<double>(b.baseline) - a.baseline) <= 0.85 * size && a.x0 <= b.x0 &&
                  static_cast<double>(b.x0) - a.x1 < 0.1 * size;
        }
        // Without contact, white space beside base text on either side becomes base text; between
        // raised and lowered characters it keeps the left mark, so 2 followed by 1 gives 2.
        fill = touch ? kUndecided : (m2 == 0 ? 0 : m1);
      }
      for (size_t k = prev_solid + 1; k < c; ++k) mark[k] = fill;
    }
    prev_solid = c;
  }

  // The glyphs are distinct indices into sel, and chars counts code points, not bytes.
  struct Run {
    std::string text;
    uint8_t mark = 0;
    std::vector<size_t> glyphs;
    size_t chars = 0;
  };
  std::vector<Run> runs;
  for (size_t c = 0; c < text.size(); ++c) {
    if (mark[c] == kUndecided) continue;
    if (runs.empty() || runs.back().mark != mark[c]) runs.push_back({{}, mark[c], {}, 0});
    Run& r = runs.back();
    base::utf8::append(r.text, text[c]);
    ++r.chars;
    if (glyph_of[c] != kNone && std::find(r.glyphs.begin(), r.glyphs.end(), glyph_of[c]) == r.glyphs.end())
      r.glyphs.push_back(glyph_of[c]);
  }

  node::InlineParagraph out;
  std::string rebuilt;
  for (Run& r : runs) {
    PositionedRun part;
    part.script = r.mark;
    RunBox rb;
    rb.page_no = ctx.page;
    // A run without any glyph falls back to the box of the whole node. Run boxes measure from the
    // page bottom, hence the flip: on a page 800 high, a top of 100 becomes 700.
    if (r.glyphs.empty()) {
      rb.l = box.l, rb.t = ctx.H - box.t, rb.r = box.r, rb.b = ctx.H - box.b;
    } else {
      float l = sel[r.glyphs[0]].left, t = sel[r.glyphs[0]].top, rr = sel[r.glyphs[0]].right,
            b = sel[r.glyphs[0]].bottom;
      for (size_t gi : r.glyphs) {
        l = std::min(l, sel[gi].left), t = std::min(t, sel[gi].top);
        rr = std::max(rr, sel[gi].right), b = std::max(b, sel[gi].bottom);
      }
      rb.l = l, rb.t = ctx.H - t, rb.r = rr, rb.b = ctx.H - b;
    }
    // The span counts from the start of this run, not of the paragraph.
    rb.charspan_start = 0;
    rb.charspan_end = r.chars;
    part.boxes.push_back(rb);
    std::string escaped_part = escape_markdown_text(r.text);
    // Only base runs of a footnote carry its link. Leading white space is written before the link
    // so that the link text starts with a solid character.
    if (footnote_label && footnote_link && r.mark == 0) {
      part.hyperlink = footnote_link;
      std::string_view rest = base::trim_unicode_space_start(escaped_part);
      rebuilt += escaped_part.substr(0, escaped_part.size() - rest.size());
      rebuilt += markdown_link(rest, footnote_link);
    } else {
      rebuilt += escaped_part;
    }
    part.text = std::move(r.text);
    out.runs.push_back(std::move(part));
  }
  if (footnote_label)
    out.inner = node::LabeledText{*footnote_label, std::move(rebuilt), std::nullopt};
  else
    out.inner = node::Paragraph{std::move(rebuilt)};
  return out;
}

}  // namespace

// The page node must come before the content it describes, since its number and size apply until
// the next one. If the PDF cannot be opened, all nodes stay unchanged.
void script_positions(std::vector<DocNode>& nodes, const std::string& pdf) {
  auto doc = open_pdf_document(pdf, std::nullopt);
  if (!doc) return;
  std::unordered_map<uint64_t, std::vector<ScriptGlyph>> cache;
  NodeContext ctx;
  for (DocNode& n : nodes) {
    if (const auto* pi = n.get<node::PageInfo>()) {
      ctx.page = pi->page_no;
      ctx.W = pi->width;
      ctx.H = pi->height;
      continue;
    }
    // Skips content ahead of the first page node and pages whose width is zero, negative or NaN.
    if (ctx.page == 0 || !(ctx.W > 0)) continue;
    auto* placed = n.get<node::Placed>();
    if (!placed || !placed->inner.get()) continue;
    const auto* para = placed->inner->get<node::Paragraph>();
    const auto* note = placed->inner->get<node::LabeledText>();
    if (note && note->label != "footnote") note = nullptr;
    if (!para && !note) continue;
    NodeBox box{placed->l, placed->t, placed->r, placed->b};
    // Origin 1 measures from the page bottom, so both edges are flipped to the top-left system
    // that the glyph boxes use.
    if (placed->coord_origin == 1) box.t = ctx.H - placed->t, box.b = ctx.H - placed->b;
    auto it = cache.find(ctx.page);
    // Glyphs are extracted once per page, on the first text that needs them. Page numbers start at
    // 1 and the index at 0; the check for page 0 above keeps the subtraction from wrapping. The
    // pointer taken next stays valid, as unordered_map does not move its elements when it grows.
    if (it == cache.end()) it = cache.emplace(ctx.page, page_script_glyphs(*doc, ctx.page - 1)).first;
    ctx.glyphs = &it->second;
    std::optional<node::InlineParagraph> rewritten =
        para ? rewrite_text(para->text, box, ctx, nullptr, std::nullopt)
             : rewrite_text(note->text, box, ctx, &note->label, note->hyperlink);
    // This replaces the node that para and note point into, so neither may be used afterwards.
    if (rewritten) placed->inner = DocNode(std::move(*rewritten));
  }
}

}  // namespace vellith::pdf
