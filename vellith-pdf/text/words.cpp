/*
 * Turns a page's glyph records into the words and lines of its text. Glyph records become cells,
 * cells are chained into runs, and each run is cut into words wherever the gap between neighbours
 * exceeds a threshold chosen for that run; the words are then joined again into one line. Finished
 * words and lines lose their duplicates and are flipped to coordinates measured from the page top.
 * Run entries point into the cell vector and cells point into the glyph list, so neither may be
 * resized or freed while runs are in use. Overprint removal therefore has to come before grouping.
 */
#include "vellith-pdf/text/words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>

#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/text/grid_index.h"

namespace vellith::pdf {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

inline Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 mul(Vec2 a, double k) { return {a.x * k, a.y * k}; }
inline double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline double len(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// A glyph without width counts as half its height wide. The 1e-6 floor keeps the result positive,
// because callers divide by it and scale tolerances with it.
double eff_adv(const RunEntry& e) { return e.width > 1e-6 ? e.width : std::max(0.5 * e.height(), 1e-6); }
// Corners run bottom left, bottom right, top right, top left, so 1 and 2 span the right edge and 0
// and 3 the left. Edge midpoints let gaps be measured on turned text as well.
Vec2 right_mid(const GlyphCell& c) { return mul(add(c.quad[1], c.quad[2]), 0.5); }
Vec2 left_mid(const GlyphCell& c) { return mul(add(c.quad[0], c.quad[3]), 0.5); }
// Signed distance from a's right edge to b's left edge along d; it is negative when the two
// overlap.
double gap_along(const RunEntry& a, const RunEntry& b, Vec2 d) {
  return dot(sub(left_mid(*b.cell), right_mid(*a.cell)), d);
}
// Gap in units of the pair's mean advance, which makes thresholds independent of font size: a gap
// of 2 between widths 6 and 4 gives 2 / 5 = 0.4. Overlaps count as 0.
double norm_gap(const RunEntry& a, const RunEntry& b) {
  double g = gap_along(a, b, a.dir());
  return std::max(g, 0.0) / std::max(1e-6, (eff_adv(a) + eff_adv(b)) / 2);
}
// Distance of b from a's baseline, taken as the cross product of a's direction and the step from a
// to b. Origins are used only if both cells have one; otherwise the bottom left corners stand in.
// The sizes handed back come from the same source as the step, so callers compare like with like.
// Either size pointer may be null.
double perp_offset(const RunEntry& a, const RunEntry& b, double* size_a, double* size_b) {
  Vec2 d = a.dir();
  Vec2 delta;
  if (a.cell->has_origin() && b.cell->has_origin()) {
    delta = {b.cell->origin_x() - a.cell->origin_x(), b.cell->origin_y() - a.cell->origin_y()};
    if (size_a) *size_a = a.cell->origin_size();
    if (size_b) *size_b = b.cell->origin_size();
  } else {
    delta = sub(b.cell->quad[0], a.cell->quad[0]);
    if (size_a) *size_a = a.height();
    if (size_b) *size_b = b.height();
  }
  return std::fabs(d.x * delta.y - d.y * delta.x);
}

bool alnum_char(uint32_t c) {
  // U+00AA is the first alphabetic character beyond ASCII, so below it the plain ranges are the
  // full answer and the property lookup is avoided.
  if (c < 0xAA) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

enum class GapClass { Alnum, Leader, Other };
// A leader has to be the whole text: "." qualifies, ".." is Other. Alnum needs every character to
// be a letter or number, so one punctuation mark makes the text Other.
GapClass classify_gap_text(std::string_view t) {
  if (t == "." || t == "\xC2\xB7" || t == "\xE2\x80\xA6") return GapClass::Leader;
  if (t.empty()) return GapClass::Other;
  size_t p = 0;
  while (p < t.size()) {
    if (!alnum_char(next_utf8(t, p))) return GapClass::Other;
  }
  return GapClass::Alnum;
}

// Two missing clips agree, a missing and a present one do not, and two present ones may differ by
// 0.001 on each edge.
bool clips_agree(const Clip& a, const Clip& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  for (int k = 0; k < 4; ++k) {
    if (std::fabs(static_cast<double>((*a)[k]) - (*b)[k]) > 0.001) return false;
  }
  return true;
}

}  // namespace

bool is_white_space_char(uint32_t c) {
  // ASCII answered here: the property lookup costs more than the rest of a glyph's set-up.
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Matches the spelled-out letters only as the complete text, but a presentation form U+FB00 to
// U+FB06 anywhere in it.
bool is_ligature_text(std::string_view t) {
  if (t == "ff" || t == "fi" || t == "fl" || t == "ffi" || t == "ffl") return true;
  size_t p = 0;
  while (p < t.size()) {
    uint32_t c = next_utf8(t, p);
    if (c >= 0xFB00 && c <= 0xFB06) return true;
  }
  return false;
}

namespace {
// Covers whole blocks, so the Arabic-Indic digits U+0660 to U+0669 count as right to left too;
// finish_word puts such digits back in reading order.
bool is_rtl_char(uint32_t c) {
  return (c >= 0x590 && c <= 0x7FF) || (c >= 0x8A0 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}
}  // namespace

// Empty text yields true, since no character contradicts it.
bool is_rtl_text(std::string_view t) {
  size_t p = 0;
  while (p < t.size()) {
    if (!is_rtl_char(next_utf8(t, p))) return false;
  }
  return true;
}

bool has_math_symbol(std::string_view t) {
  static const char* kSyms[] = {"∑", "∏", "∫", "√", "∞", "∈", "∉", "≠", "≤", "≥", "⊂", "⊃", "⊆", "⊇", "⊥",
                                "∪", "∩", "⎛", "⎜", "⎝", "⎞", "⎟", "⎠", "⎡", "⎢", "⎣", "⎤", "⎥", "⎦"};
  // Every symbol in the list starts with byte 0xE2 in UTF-8. Text without a byte that high cannot
  // contain one, which spares plain text the searches.
  bool any_high = false;
  for (unsigned char c : t) any_high |= c >= 0xE2;
  if (!any_high) return false;
  for (const char* s : kSyms) {
    if (t.find(s) != std::string_view::npos) return true;
  }
  return false;
}

// Builds one cell per visible position. A glyph landing on the previous cell is merged into it or
// dropped, so stacked characters don't look like neighbours with a zero gap. The cells keep
// pointers to the glyph records and clips, so the list must stay unchanged while they are used.
std::vector<GlyphCell> glyph_cells(const GlyphList& glyphs) {
  std::vector<GlyphCell> cells;
  cells.reserve(glyphs.size());
  for (const TextGlyph& g : glyphs) {
    const auto& b = g.bbox;
    if (!std::isfinite(b[0])) continue;
    Quad q;
    const auto* turned = glyphs.quad(g);
    if (turned) {
      for (int k = 0; k < 4; ++k) q[k] = {(*turned)[2 * k], (*turned)[2 * k + 1]};
    } else {
      q = {Vec2{b[0], b[1]}, Vec2{b[2], b[1]}, Vec2{b[2], b[3]}, Vec2{b[0], b[3]}};
    }
    // A space narrower than 0.5 is dropped here and so cannot force a word break later.
    if (g.ch == 0x20 && len(sub(q[1], q[0])) < 0.5) continue;
    std::string ch;
    append_utf8(ch, g.ch);
    if (!cells.empty()) {
      GlyphCell& last = cells.back();
      // Both bottom corners must lie within half the previous cell's width, at most 0.5: a cell
      // 0.6 wide allows 0.3, one 6 wide allows 0.5. A zero-width cell gives a tolerance of 0,
      // hence the separate test for an exact match.
      double t = std::min(0.5 * len(sub(last.quad[1], last.quad[0])), 0.5);
      double d0 = len(sub(q[0], last.quad[0])), d1 = len(sub(q[1], last.quad[1]));
      if ((d0 == 0 || d0 < t) && (d1 == 0 || d1 < t)) {
        double d = turned ? d0 : std::fabs(q[0].x - last.quad[0].x);
        bool ends =
            last.text.size() >= ch.size() && last.text.compare(last.text.size() - ch.size(), ch.size(), ch) == 0;
        bool append;
        // Shifted by more than 0.1, a glyph repeating the end of the cell's text is a second
        // strike of it and adds nothing. At nearly the same spot a repeat can be real text: a
        // second "f" flagged as continuation makes "ff", while an unflagged one in the same font
        // is dropped.
        if (d > 0.1) {
          append = !ends;
        } else {
          append = g.continuation || g.font_key != last.font() || !ends;
        }
        if (append) {
          last.text += ch;
          // The text reads right to left only while every character does.
          last.ltr = last.ltr || !is_rtl_char(g.ch);
          last.all_space = last.all_space && is_white_space_char(g.ch);
          last.char_count += 1;
          if (g.ch >= 0xFB00 && g.ch <= 0xFB06) last.has_ligature_char = true;
          last.ligature_text = is_ligature_text(last.text);
        }
        // Reached whether or not the text was appended, so a repeated strike vanishes without
        // leaving a cell.
        continue;
      }
    }
    GlyphCell& c = cells.emplace_back();
    c.glyph = &g;
    c.clip = glyphs.clip(g);
    c.text = std::move(ch);
    c.quad = q;
    // The bounds are ordered left, right, low y, high y, unlike the glyph's x0, y0, x1, y1. Taking
    // min and max puts mirrored boxes in order.
    c.box = CellBounds(std::min(b[0], b[2]), std::max(b[0], b[2]), std::min(b[1], b[3]), std::max(b[1], b[3]));
    // One character: its text is a ligature only when the character is one.
    c.ltr = !is_rtl_char(g.ch);
    c.all_space = is_white_space_char(g.ch);
    c.has_ligature_char = g.ch >= 0xFB00 && g.ch <= 0xFB06;
    c.ligature_text = c.has_ligature_char;
  }
  return cells;
}

RunEntry make_entry(const GlyphCell& c) {
  RunEntry e;
  e.cell = &c;
  // The length of the bottom edge, not the width of the bounding box, so it also holds for turned
  // text.
  e.width = len(sub(c.quad[1], c.quad[0]));
  return e;
}

// Second chance for a pair that fails build_words' baseline test. It accepts an offset of up to
// twice the larger size, but only if one side is mathematical and b starts at most a tenth of the
// larger advance after a. This keeps tall symbols and shifted scripts in one word.
bool same_line_relaxed(const RunEntry& a, const RunEntry& b) {
  double K = std::max(eff_adv(a), eff_adv(b));
  if (gap_along(a, b, a.dir()) > 0.1 * K) return false;
  double sa = 0, sb = 0;
  double off = perp_offset(a, b, &sa, &sb);
  if (off > 2 * std::max(std::max(sa, sb), 1e-6)) return false;
  return a.cell->math_font() || has_math_symbol(a.cell->text) || b.cell->math_font() || has_math_symbol(b.cell->text);
}

constexpr size_t kRunReserve = 64;

// Chains cells in their given order and returns, beside each run, the half-open range of cell
// indices it covers. Dead and empty cells are skipped. Spaces join the open run without any test,
// so whether a run goes on is decided between visible glyphs alone.
std::pair<std::vector<Run>, std::vector<std::pair<size_t, size_t>>> group_glyphs_into_runs(
    const std::vector<GlyphCell>& cells, bool zero_advance, bool split_overprint) {
  std::vector<Run> runs;
  std::vector<std::pair<size_t, size_t>> ranges;
  // A run is usually a text line: room for one up front saves the regrowth copies.
  auto new_run = [](const RunEntry& first) {
    Run r;
    r.reserve(kRunReserve);
    r.push_back(first);
    return r;
  };
  bool open = false;
  for (size_t i = 0; i < cells.size(); ++i) {
    const GlyphCell& c = cells[i];
    if (!c.alive || c.text.empty()) continue;
    RunEntry e = make_entry(c);
    auto open_new = [&] {
      runs.push_back(new_run(e));
      ranges.push_back({i, i + 1});
      open = true;
    };
    if (e.is_space()) {
      if (!open) {
        open_new();
      } else {
        runs.back().push_back(e);
        ranges.back().second = i + 1;
      }
      continue;
    }
    if (!open) {
      open_new();
      continue;
    }
    // Compare with the last visible glyph; a run holding nothing but spaces has none, and then
    // takes the glyph untested.
    const RunEntry* L = nullptr;
    for (auto it = runs.back().rbegin(); it != runs.back().rend(); ++it) {
      if (!it->is_space()) {
        L = &*it;
        break;
      }
    }
    if (!L) {
      runs.back().push_back(e);
      ranges.back().second = i + 1;
      continue;
    }
    bool fresh = clip_changes(*L->cell, c) || !continues_run(*L, e, zero_advance);
    // The same text in the same font from another show operation, almost on top of the last glyph,
    // starts a second layer. The limit is half the narrower width, at most 0.5.
    if (!fresh && split_overprint && L->cell->has_origin() && c.has_origin() && L->cell->show_id() != c.show_id() &&
        L->cell->text == c.text && L->cell->font() == c.font()) {
      double d = std::hypot(c.origin_x() - L->cell->origin_x(), c.origin_y() - L->cell->origin_y());
      if (d < std::min(0.5, 0.5 * std::min(L->width, e.width))) fresh = true;
    }
    if (fresh) {
      size_t start = i;
      // Trailing spaces from the new glyph's own show operation move to the new range. With a
      // previous range of {0, 5}, cells 3 and 4 being such spaces and the glyph at 5, the ranges
      // become {0, 3} and {3, 6}. The previous range always keeps its first cell. Only the ranges
      // shift; the space entries stay in the earlier run.
      if (split_overprint && !ranges.empty()) {
        auto& prev = ranges.back();
        size_t end = prev.second;
        while (end > prev.first + 1 && end - 1 < i && cells[end - 1].all_space && !cells[end - 1].text.empty() &&
               cells[end - 1].show_id() == c.show_id())
          --end;
        prev.second = end;
        start = end;
      }
      runs.push_back(new_run(e));
      ranges.push_back({start, i + 1});
    } else {
      runs.back().push_back(e);
      ranges.back().second = i + 1;
    }
  }
  return {std::move(runs), std::move(ranges)};
}

// Decides whether the page writes its spaces as characters. Of the runs with at least 8 visible
// glyphs, half or more must contain a space: with 10 such runs, 5 are enough and 4 give no table.
// With no long run there is no evidence and no table.
std::optional<SpaceTable> build_space_table(const std::vector<Run>& runs) {
  size_t count_long = 0, count_spaced = 0;
  for (const Run& r : runs) {
    size_t ns = 0;
    bool sp = false;
    for (const RunEntry& e : r) {
      if (e.is_space())
        sp = true;
      else
        ++ns;
    }
    if (ns >= 8) {
      ++count_long;
      if (sp) ++count_spaced;
    }
  }
  if (!(count_long >= 1 && count_long <= 2 * count_spaced)) return std::nullopt;
  SpaceTable t;
  for (const Run& r : runs) {
    for (const RunEntry& e : r) {
      // Keyed by vertical centre, so that spaces_in_box can find a band by binary search.
      if (e.is_space()) t.entries.push_back({(e.cell->box[2] + e.cell->box[3]) / 2, e.cell});
    }
  }
  std::stable_sort(t.entries.begin(), t.entries.end(), [](const auto& a, const auto& b) {
    // Total order of doubles: NaN sorts last.
    if (std::isnan(a.first)) return false;
    if (std::isnan(b.first)) return true;
    return a.first < b.first;
  });
  return t;
}

namespace {

std::vector<const GlyphCell*> spaces_in_box(const SpaceTable& t, double y0, double y1, double x0, double x1) {
  std::vector<const GlyphCell*> out;
  // A NaN bound would make the search and the comparisons below meaningless, so it matches
  // nothing.
  if (std::isnan(y0) || std::isnan(y1) || std::isnan(x0) || std::isnan(x1)) return out;
  auto lo =
      std::lower_bound(t.entries.begin(), t.entries.end(), y0, [](const auto& e, double v) { return e.first < v; });
  for (auto it = lo; it != t.entries.end() && it->first <= y1; ++it) {
    double xc = (it->second->box[0] + it->second->box[1]) / 2;
    if (xc >= x0 && xc <= x1) out.push_back(it->second);
  }
  return out;
}

// `gaps`, when given, holds norm_gap of each pair of neighbouring non-space entries at the
// later entry's index (filled by the letter-spacing pass), so no gap is measured twice.
double adaptive_estimate(const Run& run, const std::vector<uint8_t>& mask, const std::vector<double>* gaps) {
  // Splits the run's gaps into a tight and a wide group by repeated averaging and returns the
  // midpoint between them. For gaps 0.02, 0.04 and 0.40 the first cut is 0.21, the group means are
  // 0.03 and 0.40, and the result is 0.215. With fewer than two gaps, no gap reaching 0.18, or
  // groups less than 0.08 apart, there is nothing to separate and 0.25 is returned.
  std::vector<double> vals;
  for (size_t i = 1; i < run.size(); ++i) {
    if (run[i].is_space() || run[i - 1].is_space() || mask[i]) continue;
    // The cap at 0.5 keeps one very wide gap from pulling the wide group's mean, and with it the
    // threshold, upwards.
    vals.push_back(std::min(gaps ? (*gaps)[i] : norm_gap(run[i - 1], run[i]), 0.5));
  }
  if (vals.size() < 2) return 0.25;
  double lo = *std::min_element(vals.begin(), vals.end()), hi = *std::max_element(vals.begin(), vals.end());
  if (hi < 0.18 || hi - lo < 0.08) return 0.25;
  double t = (lo + hi) / 2, ml = 0, mh = 0;
  for (int pass = 0; pass < 8; ++pass) {
    double sl = 0, sh = 0;
    size_t nl = 0, nh = 0;
    for (double v : vals) {
      if (v <= t) {
        sl += v;
        ++nl;
      } else {
        sh += v;
        ++nh;
      }
    }
    if (!nl || !nh) return 0.25;
    ml = sl / nl;
    mh = sh / nh;
    t = (ml + mh) / 2;
  }
  if (mh < 0.18 || mh - ml < 0.08) return 0.25;
  return std::clamp((ml + mh) / 2, 0.18, 0.35);
}

}  // namespace

// A mask value of 1 at index i says the gap before entry i is never a word break, however wide. It
// is filled from joined cells, then dot leaders, then evenly spaced letters, and at last from gaps
// around punctuation that match a spacing already found. The normalised gaps are stored on the way
// for reuse.
static std::vector<uint8_t> letter_spacing_mask_gaps(const Run& run, std::vector<double>* gaps) {
  size_t n = run.size();
  if (gaps) gaps->assign(n, 0.0);
  std::vector<uint8_t> mask(n, 0), leader(n, 0);
  // One gap between two adjacent visible entries; prev and cur index the run. Pairs touching a
  // space get no entry.
  struct GapEntry {
    size_t prev, cur;
    double gap, ngap;
    GapClass pc, cc;
  };
  std::vector<GapEntry> ge;
  for (size_t i = 1; i < n; ++i) {
    if (run[i].is_space() || run[i - 1].is_space()) continue;
    const RunEntry &A = run[i - 1], &B = run[i];
    double g = gap_along(A, B, A.dir());
    double ng = norm_gap(A, B);
    if (gaps) (*gaps)[i] = ng;
    ge.push_back({i - 1, i, g, ng, classify_gap_text(A.cell->text), classify_gap_text(B.cell->text)});
  }
  for (const auto& e : ge) mask[e.cur] = run[e.cur].cell->joined() ? 1 : 0;
  // Consecutive gaps are chained when they share a glyph; a space between them breaks the chain.
  auto chained = [&](size_t a, size_t b) { return ge[b].prev == ge[a].cur; };
  std::vector<double> spacings;
  size_t h = 0;
  while (h < ge.size()) {
    const GapEntry& e = ge[h];
    if (e.pc == GapClass::Leader && e.cc == GapClass::Leader && e.ngap <= 1) {
      size_t end = h + 1;
      while (end < ge.size() && chained(end - 1, end) && ge[end].pc == GapClass::Leader &&
             ge[end].cc == GapClass::Leader && ge[end].ngap <= 1)
        ++end;
      // Three gaps, so four dots in a row, make a leader. Fewer are left to the ordinary
      // threshold.
      if (end - h >= 3) {
        for (size_t k = h; k < end; ++k) {
          mask[ge[k].cur] = 1;
          leader[ge[k].prev] = 1;
          leader[ge[k].cur] = 1;
        }
        h = end;
        continue;
      }
    }
    if (e.pc == GapClass::Alnum && e.cc == GapClass::Alnum && e.ngap >= 0.1 && e.ngap <= 1) {
      double lo = e.gap, hi = e.gap;
      size_t end = h + 1;
      bool early = false;
      while (end < ge.size() && chained(end - 1, end)) {
        const GapEntry& x = ge[end];
        if (!(x.pc == GapClass::Alnum && x.cc == GapClass::Alnum && x.ngap >= 0.1 && x.ngap <= 1)) {
          early = true;
          break;
        }
        double nlo = std::min(lo, x.gap), nhi = std::max(hi, x.gap);
        // The spread within a stretch may reach 8 percent of its smallest gap, but at least 0.25:
        // from 5 the limit is 0.4, so 5.3 joins and 5.5 ends the stretch.
        if (nhi - nlo > std::max(0.08 * lo, 0.25)) {
          early = true;
          break;
        }
        lo = nlo;
        hi = nhi;
        ++end;
      }
      // One text repeated throughout, such as a row of zeros, is no evidence of letter spacing.
      // The scan moves on by a single gap, so a stretch starting later can still qualify.
      const std::string& first_text = run[e.prev].cell->text;
      bool repeated = true;
      for (size_t k = h; k < end; ++k) {
        if (run[ge[k].cur].cell->text != first_text) repeated = false;
      }
      if (repeated) {
        ++h;
        continue;
      }
      if (end - h >= 3) {
        // A clearly tighter gap right beside the stretch means letters here are normally set
        // closer and the even gaps separate words. With a smallest gap of 3 the floor is 2.75, so
        // a chained neighbour at 0.1 rejects the stretch.
        double floor = lo - std::max(0.08 * lo, 0.25);
        bool before_ok = !(h > 0 && chained(h - 1, h)) || ge[h - 1].gap >= floor;
        bool after_ok = !(early && end < ge.size() && chained(end - 1, end)) || ge[end].gap >= floor;
        if (before_ok && after_ok) {
          for (size_t k = h; k < end; ++k) mask[ge[k].cur] = 1;
          spacings.push_back((lo + hi) / 2);
          h = end;
          continue;
        }
      }
      ++h;
      continue;
    }
    ++h;
  }
  // Extends each spacing found to pairs with punctuation on one side. At a spacing of 3 the
  // tolerance is 0.25, so a gap of 3.2 before a comma is masked too. Here a single gap is enough,
  // because the spacing is already established, but the test against tighter neighbours still
  // applies.
  for (double V : spacings) {
    double tol = std::max(0.08 * V, 0.25);
    auto qualifies = [&](const GapEntry& x) {
      bool pair = (x.pc == GapClass::Alnum && x.cc == GapClass::Alnum) ||
                  (x.pc == GapClass::Alnum && x.cc == GapClass::Other) ||
                  (x.pc == GapClass::Other && x.cc == GapClass::Alnum);
      return pair && x.ngap <= 1 && std::fabs(x.gap - V) <= tol;
    };
    size_t k = 0;
    while (k < ge.size()) {
      if (!qualifies(ge[k])) {
        ++k;
        continue;
      }
      size_t end = k + 1;
      while (end < ge.size() && chained(end - 1, end) && qualifies(ge[end])) ++end;
      bool before_ok = !(k > 0 && chained(k - 1, k)) || ge[k - 1].gap >= V - tol;
      bool after_ok = !(end < ge.size() && chained(end - 1, end)) || ge[end].gap >= V - tol;
      bool no_leader = true;
      for (size_t q = k; q < end; ++q) {
        if (leader[ge[q].prev]) no_leader = false;
      }
      if (before_ok && after_ok && no_leader) {
        for (size_t q = k; q < end; ++q) mask[ge[q].cur] = 1;
      }
      k = end;
    }
  }
  return mask;
}

std::vector<uint8_t> letter_spacing_mask(const Run& run) { return letter_spacing_mask_gaps(run, nullptr); }

namespace {

double word_gap_threshold_gaps(const Run& run, WordGap wg, const std::optional<SpaceTable>& table,
                               const std::vector<uint8_t>& mask, const std::vector<double>* gaps) {
  // Runs with spaces of their own rarely need gaps to find words, so their threshold is at least
  // 0.35. Without a space table, gaps are the only evidence and the given factor or the estimate
  // decides. With a table, the same holds only if some space glyph of the page sits in one of this
  // run's gaps; otherwise the page would have written a space, and 0.35 is again the minimum.
  bool factor = wg.kind == WordGap::Kind::Factor;
  double f = wg.factor;
  bool has_space = std::any_of(run.begin(), run.end(), [](const RunEntry& e) { return e.is_space(); });
  if (has_space) return factor ? std::max(f, 0.35) : 0.35;
  if (!table) return factor ? f : adaptive_estimate(run, mask, gaps);
  double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
  for (const RunEntry& e : run) {
    x0 = std::min(x0, e.cell->box[0]);
    x1 = std::max(x1, e.cell->box[1]);
    y0 = std::min(y0, e.cell->box[2]);
    y1 = std::max(y1, e.cell->box[3]);
  }
  // A coarse choice by upright bounding box; the test that counts follows in the run's own axes,
  // which also works for turned lines.
  auto cands = spaces_in_box(*table, y0, y1, x0, x1);
  bool found = false;
  if (!cands.empty() && !run.empty()) {
    Vec2 d = run[0].dir();
    auto ncoord = [&](Vec2 p) { return p.y * d.x - p.x * d.y; };
    struct G {
      double a0, a1, n0, n1;
    };
    // This local list hides the parameter of the same name inside the block; the estimate after
    // the block uses the parameter again.
    std::vector<G> gaps;
    for (size_t i = 1; i < run.size(); ++i) {
      const GlyphCell &A = *run[i - 1].cell, &B = *run[i].cell;
      double ra = dot(right_mid(A), d), lb = dot(left_mid(B), d);
      if (!(lb > ra)) continue;
      double n0 = kInf, n1 = -kInf;
      for (const auto* c : {&A, &B}) {
        for (const Vec2& p : c->quad) {
          n0 = std::min(n0, ncoord(p));
          n1 = std::max(n1, ncoord(p));
        }
      }
      gaps.push_back({ra, lb, n0, n1});
    }
    for (const GlyphCell* s : cands) {
      Vec2 centre = mul(add(s->quad[0], s->quad[2]), 0.5);
      double along = dot(centre, d);
      double s0 = kInf, s1 = -kInf;
      for (const Vec2& p : s->quad) {
        s0 = std::min(s0, ncoord(p));
        s1 = std::max(s1, ncoord(p));
      }
      for (const G& g : gaps) {
        if (along < g.a0 || along > g.a1) continue;
        double overlap = std::min(s1, g.n1) - std::max(s0, g.n0);
        // The space must share more than half its height with the band of the two glyphs, so one
        // from the line above or below is not taken for this gap.
        if ((s1 - s0) / 2 < overlap) {
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  if (found) return factor ? f : adaptive_estimate(run, mask, gaps);
  return factor ? std::max(f, 0.35) : 0.35;
}

}  // namespace

double word_gap_threshold(const Run& run, WordGap wg, const std::optional<SpaceTable>& table,
                          const std::vector<uint8_t>& mask) {
  return word_gap_threshold_gaps(run, wg, table, mask, nullptr);
}

// Adds text and widens the corners; used both for glyphs joining a word and for words joining a
// line. A clip survives only while all pieces agree on it.
void append_to_word(WordCell& cell, const std::string& text, bool ltr, const Quad& q, bool space_before,
                    const Clip& clip) {
  if (!clips_agree(cell.clip, clip)) cell.clip.reset();
  if (ltr && cell.in_place) {
    if (space_before) cell.text.push_back(' ');
    cell.text += text;
  } else {
    // Once a right-to-left piece arrives, everything after it is queued as well, left-to-right
    // pieces included, since the final order is known only when the word is complete. finish_word
    // must run before the text is read.
    cell.parts.push_back({text, space_before});
    cell.in_place = false;
  }
  Vec2 e = sub(cell.quad[1], cell.quad[0]);
  // A word without width takes its direction from the new piece. If neither has one, the text has
  // been added but the corners stay as they were.
  if (len(e) <= 1e-9) e = sub(q[1], q[0]);
  double l = len(e);
  if (l <= 1e-9) return;
  Vec2 u = mul(e, 1 / l), nrm{-u.y, u.x};
  // Measures all eight corners along the baseline and across it, then rebuilds the smallest
  // rectangle in those axes. A turned word keeps its slant instead of growing into an upright box.
  double amin = kInf, amax = -kInf, bmin = kInf, bmax = -kInf;
  for (const Quad* qq : std::initializer_list<const Quad*>{&cell.quad, &q}) {
    for (const Vec2& p : *qq) {
      double a = dot(p, u), b = dot(p, nrm);
      amin = std::min(amin, a);
      amax = std::max(amax, a);
      bmin = std::min(bmin, b);
      bmax = std::max(bmax, b);
    }
  }
  cell.quad = {add(mul(u, amin), mul(nrm, bmin)), add(mul(u, amax), mul(nrm, bmin)), add(mul(u, amax), mul(nrm, bmax)),
               add(mul(u, amin), mul(nrm, bmax))};
}

// Brings queued pieces into reading order by reversing them, with the word's first text going
// last, and then turns numbers back. A word starting with a Hebrew letter and followed by "1" and
// "2" becomes "2", "1", letter and then "12" before the letter. The queue is emptied, so a second
// call does nothing.
void finish_word(WordCell& cell) {
  if (cell.parts.empty()) return;
  std::vector<WordPart> items(cell.parts.rbegin(), cell.parts.rend());
  items.push_back({cell.text, false});
  // 2 is a piece made only of digits, 1 a separator that may stand inside a number, including the
  // Arabic decimal and thousands signs, and 0 anything else.
  auto klass = [](const std::string& t) {
    if (t == "," || t == "." || t == "/" || t == ":" || t == "\xD9\xAB" || t == "\xD9\xAC") return 1;
    if (t.empty()) return 0;
    size_t p = 0;
    while (p < t.size()) {
      uint32_t c = next_utf8(t, p);
      if (!((c >= '0' && c <= '9') || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9))) return 0;
    }
    return 2;
  };
  size_t p = 0;
  while (p < items.size()) {
    if (klass(items[p].text) != 2) {
      ++p;
      continue;
    }
    size_t q = p + 1;
    // After the reversal a piece's space falls behind it, so a digit piece carrying one ends the
    // number. A separator is taken in only with a digit piece next to it on the far side and no
    // space of its own.
    bool stop = items[p].space_before;
    while (!stop && q < items.size()) {
      int k = klass(items[q].text);
      if (k == 2) {
        stop = items[q].space_before;
        ++q;
      } else if (k == 1 && !items[q].space_before && q + 1 < items.size() && klass(items[q + 1].text) == 2) {
        stop = items[q + 1].space_before;
        q += 2;
      } else {
        break;
      }
    }
    if (q - p >= 2) {
      // The space belongs to the end of the number, so it moves to whichever piece is last after
      // the turn.
      bool last_sb = items[q - 1].space_before;
      std::reverse(items.begin() + static_cast<long>(p), items.begin() + static_cast<long>(q));
      for (size_t k = p; k < q; ++k) items[k].space_before = false;
      items[q - 1].space_before = last_sb;
    }
    p = q;
  }
  std::string out;
  for (const WordPart& it : items) {
    out += it.text;
    if (it.space_before) out.push_back(' ');
  }
  cell.text = std::move(out);
  cell.parts.clear();
}

// Returns the run's words and the line made of them, or no line if the run has only spaces. Word
// texts are complete on return.
std::pair<std::vector<WordCell>, std::optional<WordCell>> build_words(const Run& run, WordGap wg,
                                                                      const std::optional<SpaceTable>& spaces) {
  std::vector<double> gaps;
  std::vector<uint8_t> mask = letter_spacing_mask_gaps(run, &gaps);
  double g = word_gap_threshold_gaps(run, wg, spaces, mask, &gaps);
  std::vector<WordCell> words;
  const RunEntry* o = nullptr;
  bool after_space = false;
  auto start_word = [&](const RunEntry& e, bool attached) {
    // The word before is closed for good here, so its queued pieces can be put in order.
    if (!words.empty()) finish_word(words.back());
    WordCell w;
    w.clip = clip_value(e.cell->clip);
    w.text = e.cell->text;
    w.quad = e.cell->quad;
    w.font = e.cell->font();
    w.style = e.cell->style();
    w.in_place = e.cell->ltr;
    w.attached = attached;
    words.push_back(std::move(w));
  };
  for (size_t i = 0; i < run.size(); ++i) {
    const RunEntry& e = run[i];
    if (e.is_space()) {
      after_space = true;
      continue;
    }
    if (!o || after_space) {
      // A spaced ellipsis following a word keeps its first dot apart: "end. . ." gives "end" and
      // three dots rather than "end." and two.
      start_word(e, false);
    } else if (e.cell->text == "." && i + 4 < run.size() && run[i + 1].is_space() && run[i + 2].cell->text == "." &&
               run[i + 3].is_space() && run[i + 4].cell->text == "." && o->cell->text != ".") {
      start_word(e, false);
    } else {
      double sa = 0, sb = 0;
      double off = perp_offset(*o, e, &sa, &sb);
      // The baseline may shift by 0.35 of the smaller size: between sizes 10 and 6 that is 2.1.
      // Beyond it, only the mathematical exception keeps the pair together.
      bool on_line = off <= 0.35 * std::max(std::min(sa, sb), 1e-6) || same_line_relaxed(*o, e);
      bool gap_break = mask[i] == 0 && (o == &run[i - 1] ? gaps[i] : norm_gap(*o, e)) > g;
      if (gap_break) {
        start_word(e, false);
      } else if (on_line) {
        append_to_word(words.back(), e.cell->text, e.cell->ltr, e.cell->quad, false, clip_value(e.cell->clip));
      } else {
        // A glyph off the baseline, such as a raised mark, starts a new word without a wide gap.
        // Next to a bracket it is marked attached, which leaves out the space when the line is
        // joined.
        const std::string& wt = words.back().text;
        char last = wt.empty() ? 0 : wt.back();
        char first = e.cell->text.empty() ? 0 : e.cell->text.front();
        bool attached = last == '(' || last == '[' || last == '{' || first == ')' || first == ']' || first == '}';
        start_word(e, attached);
      }
    }
    after_space = false;
    o = &e;
  }
  if (words.empty()) return {std::move(words), std::nullopt};
  finish_word(words.back());
  // The line is assembled from finished words, so in_place now tells a word's direction: one false
  // value makes the line queue its words and finish_word reverse them. That flag must keep its
  // value after a word is finished.
  WordCell line;
  line.clip = words[0].clip;
  line.text = words[0].text;
  line.quad = words[0].quad;
  line.font = words[0].font;
  line.style = words[0].style;
  line.in_place = words[0].in_place;
  for (size_t k = 1; k < words.size(); ++k)
    append_to_word(line, words[k].text, words[k].in_place, words[k].quad, !words[k].attached, words[k].clip);
  finish_word(line);
  return {std::move(words), std::move(line)};
}

namespace {

// The text is only a view, so the cells behind the probes must not change until the duplicates are
// marked.
struct Probe {
  std::string_view text;
  uint64_t font;
  Quad quad;
  bool ltr;
  Clip clip;
};

// Keeps the first of several equal texts in the same font, direction, clip and place. Only kept
// items enter the index, so each later copy is measured against a kept one. Empty texts and items
// without finite coordinates are always kept.
std::vector<bool> mark_duplicate_glyphs(const std::vector<Probe>& probes) {
  std::vector<bool> keep(probes.size(), true);
  struct Info {
    uint64_t text_hash;
    int64_t gx, gy;
    double w, h;
  };
  std::vector<Info> info(probes.size());
  GridIndex index(probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    const Probe& p = probes[i];
    if (p.text.empty()) continue;
    // Squares are half a unit wide and the tolerance never exceeds 0.5, so a match lies in the
    // same square or one next to it. For example, x = 10.4 falls in column 20 and x = 10.6 in
    // column 21, which is why nine squares are searched.
    double fx = std::floor(2 * p.quad[0].x), fy = std::floor(2 * p.quad[0].y);
    double w = len(sub(p.quad[1], p.quad[0])), h = len(sub(p.quad[3], p.quad[0]));
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(w) || !std::isfinite(h)) continue;
    Info me{std::hash<std::string_view>()(p.text), static_cast<int64_t>(fx), static_cast<int64_t>(fy), w, h};
    uint64_t item = mix_item(me.text_hash, p.font);
    bool dup = false;
    for (int dx = -1; dx <= 1 && !dup; ++dx) {
      for (int dy = -1; dy <= 1 && !dup; ++dy) {
        dup = index.each(mix_square(item, me.gx + dx, me.gy + dy), [&](size_t j) {
          const Probe& q = probes[j];
          const Info& e = info[j];
          // Different items can share a hash, so the square, font and text are compared in full.
          if (e.gx != me.gx + dx || e.gy != me.gy + dy || q.font != p.font || q.text != p.text) return false;
          if (q.ltr != p.ltr || !clips_agree(q.clip, p.clip)) return false;
          // A tenth of the smallest side of either item, at most 0.5. An item without width or
          // height gets 0 and matches only exact copies.
          double tol = std::min(0.1 * std::min({w, h, e.w, e.h}), 0.5);
          for (int k = 0; k < 4; ++k) {
            double d = len(sub(p.quad[k], q.quad[k]));
            if (!(d == 0 || d < tol)) return false;
          }
          return true;
        });
      }
    }
    if (dup) {
      keep[i] = false;
    } else {
      info[i] = me;
      index.add(mix_square(item, me.gx, me.gy), i);
    }
  }
  return keep;
}

TextCell quad_cell(std::string text, const Quad& q, TextStyle style, float H) {
  double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
  for (const Vec2& p : q) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  TextCell c;
  c.text = std::move(text);
  c.style = style;
  c.left = static_cast<float>(x0);
  c.right = static_cast<float>(x1);
  // Page space grows upwards and the output downwards, so the high edge becomes the top: with a
  // height of 792, y from 700 to 712 turns into top 80 and bottom 92.
  c.top = H - static_cast<float>(y1);
  c.bottom = H - static_cast<float>(y0);
  return c;
}

// Works on the vector of lines and the deque of words alike. Every word is finished before the
// probes are made, because they view its text, and the texts are moved out only after marking is
// done.
template <typename Cells>
std::vector<TextCell> finish_cells(Cells& cells, float H) {
  for (WordCell& c : cells) finish_word(c);
  std::vector<Probe> probes;
  probes.reserve(cells.size());
  for (const WordCell& c : cells) probes.push_back({c.text, c.font, c.quad, c.in_place, c.clip});
  auto keep = mark_duplicate_glyphs(probes);
  std::vector<TextCell> out;
  out.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    if (keep[i]) out.push_back(quad_cell(std::move(cells[i].text), cells[i].quad, cells[i].style, H));
  }
  return out;
}

}  // namespace

std::vector<TextCell> finish_text_cells(std::vector<WordCell>& cells, float H) { return finish_cells(cells, H); }

// Converts without looking for duplicates and moves the texts out, so the given cells have no
// usable text afterwards.
std::vector<TextCell> glyph_cells_to_text_cells(std::vector<GlyphCell>& cells, float H) {
  std::vector<TextCell> out;
  out.reserve(cells.size());
  for (GlyphCell& c : cells) out.push_back(quad_cell(std::move(c.text), c.quad, c.style(), H));
  return out;
}

// Compacts in place and keeps the order. Cells change position, so runs or entries built earlier
// no longer point at the right ones.
void dedupe_glyph_cells(std::vector<GlyphCell>& cells) {
  std::vector<Probe> probes;
  for (const GlyphCell& c : cells) probes.push_back({c.text, c.font(), c.quad, c.ltr, clip_value(c.clip)});
  auto keep = mark_duplicate_glyphs(probes);
  size_t k = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (keep[i]) {
      if (k != i) cells[k] = std::move(cells[i]);
      ++k;
    }
  }
  cells.resize(k);
}

// Cells beyond the end of the marks are kept.
void remove_marked_items(std::vector<TextCell>& cells, const std::vector<bool>& marks) {
  size_t k = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i < marks.size() && marks[i]) continue;
    if (k != i) cells[k] = std::move(cells[i]);
    ++k;
  }
  cells.resize(k);
}

WordsAndLines build_words_and_lines(const GlyphList& glyphs, float page_height, WordGap wg) {
  WordsAndLines out;
  bool za = zero_advance_run_enabled();
  std::vector<GlyphCell> cells = glyph_cells(glyphs);
  remove_overprinted_glyphs(cells, za);
  if (wg.kind == WordGap::Kind::Legacy) return legacy_cells(cells, page_height);
  auto [runs, ranges] = group_glyphs_into_runs(cells, za, false);
  // Built from all runs before any is split, since each run's threshold depends on how the whole
  // page writes its spaces.
  auto table = build_space_table(runs);
  // A dense page has hundreds of thousands of words: a deque grows them in blocks, without the
  // moment a vector holds its old and its doubled storage side by side.
  std::vector<WordCell> lines;
  std::deque<WordCell> words;
  for (const Run& r : runs) {
    auto [w, line] = build_words(r, wg, table);
    if (!line) continue;
    for (auto& x : w) words.push_back(std::move(x));
    lines.push_back(std::move(*line));
  }
  // The words own their texts and corners: the cells and runs can go before the cells are made.
  std::vector<Run>().swap(runs);
  std::vector<GlyphCell>().swap(cells);
  out.lines = finish_text_cells(lines, page_height);
  out.words = finish_cells(words, page_height);
  return out;
}

}  // namespace vellith::pdf
