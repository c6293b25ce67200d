// Overprint filter (whole runs, spans, repeated sequences and single glyphs painted again at a
// small offset) and the legacy cell contraction.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/text/grid_index.h"
#include "vellith-pdf/text/words.h"

namespace vellith::pdf {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
inline Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 mul(Vec2 a, double k) { return {a.x * k, a.y * k}; }
inline double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline double len(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// The advance used to judge gaps. An entry without width gets half its height, so height 10 counts
// as 5, and the floor keeps the result above zero.
double eff_adv(const RunEntry& e) { return e.width > 1e-6 ? e.width : std::max(0.5 * e.height(), 1e-6); }

using ClipRef = const std::array<float, 4>*;
// Two missing clips are equal, one missing clip is a difference, and edges may differ by 0.001 to
// absorb rounding.
bool same_clip(ClipRef a, ClipRef b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  for (int k = 0; k < 4; ++k) {
    if (std::fabs(static_cast<double>((*a)[k]) - (*b)[k]) > 0.001) return false;
  }
  return true;
}

// One glyph strokes and the other fills, in either order. In PDF, text render mode 1 strokes and 0
// fills; 255 is treated as a fill here. Such a pair is normally one letter painted in two passes.
bool complementary(const GlyphCell& a, const GlyphCell& b) {
  auto fill = [](uint8_t m) { return m == 0 || m == 255; };
  return (a.render_mode() == 1 && fill(b.render_mode())) || (b.render_mode() == 1 && fill(a.render_mode()));
}

struct Grid {
  int64_t gx, gy;
  bool usable;
};
// Puts the first corner into a square half a unit wide: x 10.3 falls in column 20 and 10.6 in
// column 21. Overprints lie less than 0.5 apart, so a search of the 3 x 3 squares around a glyph
// reaches all of them.
Grid grid_of(const GlyphCell& c) {
  double fx = std::floor(2 * c.quad[0].x), fy = std::floor(2 * c.quad[0].y);
  // Far beyond any page the grid arithmetic (and its neighbours' keys) would overflow.
  constexpr double kFar = 0x1p52;
  // Written as negated comparisons so that NaN is refused as well.
  if (!(std::abs(fx) < kFar) || !(std::abs(fy) < kFar)) return {0, 0, false};
  return {static_cast<int64_t>(fx), static_cast<int64_t>(fy), true};
}

struct CellKey {
  std::string_view text;
  uint64_t font;
  int64_t gx, gy;
  bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
  size_t operator()(const CellKey& k) const {
    uint64_t h = std::hash<std::string_view>()(k.text);
    for (uint64_t v : {k.font, static_cast<uint64_t>(k.gx), static_cast<uint64_t>(k.gy)}) {
      h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
      h *= 0xFF51AFD7ED558CCDULL;
      h ^= h >> 33;
    }
    return h;
  }
};

// The largest shift still taken as an overprint: half the narrower glyph's baseline edge, at most
// 0.5. Widths 0.6 and 4 give 0.3; widths 5 and 6 give 0.5.
double near_bound(const GlyphCell& a, const GlyphCell& b) {
  return std::min(0.5, 0.5 * std::min(len(sub(a.quad[1], a.quad[0])), len(sub(b.quad[1], b.quad[0]))));
}
// Zero distance is tested apart, since a glyph without width has a bound of 0 and would fail the
// strict comparison.
bool passes_near(double d, const GlyphCell& a, const GlyphCell& b) { return d == 0 || d < near_bound(a, b); }

// tolerant means the pair differs in painting or clip in a way that explains the second pass;
// exact means that the distance is zero.
struct PairMatch {
  bool match = false, tolerant = false, exact = false;
};

}  // namespace

// The largest shift among the four corners, so a change of size counts as well as a move.
double glyph_distance(const GlyphCell& a, const GlyphCell& b) {
  double d = 0;
  for (int k = 0; k < 4; ++k) d = std::max(d, len(sub(a.quad[k], b.quad[k])));
  // Different known glyphs in the same place are near but not identical; the tiny distance keeps
  // them from counting as an exact repeat.
  if (d == 0 && a.glyph_key() != 0 && b.glyph_key() != 0 && a.glyph_key() != b.glyph_key()) return 1e-6;
  return d;
}

// Tells whether the clip hides a good part of the glyph along its baseline. Both shapes are
// projected on the baseline direction, so rotated text is handled too.
bool clipped_by(const GlyphCell& c, const std::array<float, 4>& r) {
  Vec2 base = sub(c.quad[1], c.quad[0]);
  double l = len(base);
  if (l <= 1e-9) return false;
  Vec2 u = mul(base, 1 / l);
  double h = c.has_origin() ? c.origin_size() : len(sub(c.quad[3], c.quad[0]));
  Vec2 rc[4] = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}};
  double rlo = kInf, rhi = -kInf, clo = kInf, chi = -kInf;
  for (const Vec2& p : rc) {
    rlo = std::min(rlo, dot(p, u));
    rhi = std::max(rhi, dot(p, u));
  }
  // A clip shorter along the text than the glyph's height does not count as cutting it.
  if (rhi - rlo < h) return false;
  for (const Vec2& p : c.quad) {
    clo = std::min(clo, dot(p, u));
    chi = std::max(chi, dot(p, u));
  }
  double outside = std::max(0.0, rlo - clo) + std::max(0.0, chi - rhi);
  // A glyph 10 long and 8 high has a limit of 2: with 3 units outside the clip it counts as cut,
  // with 1 it does not.
  return outside > 0.2 * std::max({chi - clo, h, 1e-6});
}

// Tells whether the clip shows just a band of the glyph, measured across the baseline. A letter
// painted in slices under several clips gives such cells. Glyphs cut along the baseline are ruled
// out first.
bool partly_clipped(const GlyphCell& c) {
  if (!c.clip || clipped_by(c, *c.clip)) return false;
  Vec2 base = sub(c.quad[1], c.quad[0]);
  double l = len(base);
  if (l <= 1e-9) return false;
  Vec2 u = mul(base, 1 / l);
  auto across = [&](Vec2 v) { return v.y * u.x - v.x * u.y; };
  double lo = kInf, hi = -kInf;
  for (const Vec2& p : c.quad) {
    lo = std::min(lo, across(p));
    hi = std::max(hi, across(p));
  }
  if (hi - lo <= 1e-9) return false;
  const auto& r = *c.clip;
  Vec2 rc[4] = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}};
  double rlo = kInf, rhi = -kInf;
  for (const Vec2& p : rc) {
    rlo = std::min(rlo, across(p));
    rhi = std::max(rhi, across(p));
  }
  double overlap = std::min(hi, rhi) - std::max(lo, rlo);
  if (overlap <= 0) return false;
  // For a glyph from 0 to 10 across, a clip from 4 to 20 leaves 6, which is under 9 and so
  // partial; a clip from 0.5 leaves 9.5 and is not.
  return overlap < 0.9 * (hi - lo);
}

bool clip_changes(const GlyphCell& a, const GlyphCell& b) {
  if (a.clip && b.clip) {
    if (same_clip(a.clip, b.clip)) return false;
    return clipped_by(a, *a.clip) || clipped_by(b, *b.clip);
  }
  // With a clip on one side, a change needs that clip to cut both glyphs. When both have clips,
  // above, it is enough that either glyph is cut by its own.
  if (a.clip) return clipped_by(a, *a.clip) && clipped_by(b, *a.clip);
  if (b.clip) return clipped_by(b, *b.clip) && clipped_by(a, *b.clip);
  return false;
}

// Tells whether b can follow a on the same line: nearly the same direction, overlapping bands
// across the text (or the relaxed line test), and a gap within bounds.
bool continues_run(const RunEntry& a, const RunEntry& b, bool zero_advance) {
  const Vec2 ad = a.dir();
  // For unit directions this allows a turn of about 10 degrees.
  if (dot(ad, b.dir()) < 0.985) return false;
  double K = std::max(eff_adv(a), eff_adv(b));
  Vec2 ra = mul(add(a.cell->quad[1], a.cell->quad[2]), 0.5), lb = mul(add(b.cell->quad[0], b.cell->quad[3]), 0.5);
  // The signed gap along a's direction, from the middle of a's right edge to the middle of b's
  // left edge; negative when b steps back.
  double J = dot(sub(lb, ra), ad);
  if (!(zero_advance && a.width <= 1e-9)) {
    Vec2 d = ad;
    auto across = [&](Vec2 v) { return v.y * d.x - v.x * d.y; };
    double a0, a1, b0, b1;
    // Compares the edges that face each other in reading order: a's right with b's left for
    // left-to-right text, the opposite edges otherwise.
    if (a.cell->ltr) {
      a0 = std::min(across(a.cell->quad[1]), across(a.cell->quad[2]));
      a1 = std::max(across(a.cell->quad[1]), across(a.cell->quad[2]));
      b0 = std::min(across(b.cell->quad[0]), across(b.cell->quad[3]));
      b1 = std::max(across(b.cell->quad[0]), across(b.cell->quad[3]));
    } else {
      a0 = std::min(across(a.cell->quad[0]), across(a.cell->quad[3]));
      a1 = std::max(across(a.cell->quad[0]), across(a.cell->quad[3]));
      b0 = std::min(across(b.cell->quad[1]), across(b.cell->quad[2]));
      b1 = std::max(across(b.cell->quad[1]), across(b.cell->quad[2]));
    }
    double overlap = std::min(a1, b1) - std::max(a0, b0);
    // With K at 6 the gap may run from -6 to 24: one advance back, four forward.
    if (overlap > 1e-6) return -K <= J && J <= 4 * K;
  }
  if (!same_line_relaxed(a, b)) return false;
  return -K <= J && J <= 4 * K;
}

namespace {

// Judges two cells whose text and font the callers have already found equal. Clips that differ are
// accepted when one glyph is partly clipped or when one pass strokes and the other fills.
PairMatch overprint_pair(const GlyphCell& a, const GlyphCell& b) {
  PairMatch m;
  if (a.ltr != b.ltr) return m;
  double d = glyph_distance(a, b);
  if (d != 0 && !(d < near_bound(a, b))) return m;
  bool comp = complementary(a, b);
  bool explained = false;
  if (!same_clip(a.clip, b.clip)) {
    explained = partly_clipped(a) || partly_clipped(b);
    if (!explained && !comp) return m;
  }
  m.match = true;
  m.tolerant = comp || explained;
  m.exact = d == 0;
  return m;
}

// Drops whole runs that repeat another run. Longer runs are indexed first and each following run
// is looked up glyph by glyph in the index. Shorter runs that merely sit on a longer one without a
// painting difference are left to span_step.
void run_step(std::vector<GlyphCell>& cells, bool zero_advance) {
  auto [runs, ranges] = group_glyphs_into_runs(cells, zero_advance, true);
  std::vector<size_t> nonblank;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (std::any_of(runs[r].begin(), runs[r].end(), [](const RunEntry& e) { return !e.is_space(); }))
      nonblank.push_back(r);
  }
  if (nonblank.size() < 2) return;
  struct Cand {
    size_t run;
    // The place among the non-blank runs; two runs count as neighbours when these differ by 1,
    // even with blank runs between them.
    size_t nb_pos;
    std::vector<uint32_t> visible;
  };
  std::vector<Cand> cands;
  for (size_t k = 0; k < nonblank.size(); ++k) {
    size_t r = nonblank[k];
    Cand c{r, k, {}};
    for (size_t i = ranges[r].first; i < ranges[r].second; ++i) {
      if (cells[i].alive && !cells[i].text.empty() && !cells[i].all_space)
        c.visible.push_back(static_cast<uint32_t>(i));
    }
    if (!c.visible.empty()) cands.push_back(std::move(c));
  }
  // Longest first, so that a fragment finds the run that contains it. The stable sort keeps the
  // given order among equal lengths, so the earlier run survives.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Cand& a, const Cand& b) { return a.visible.size() > b.visible.size(); });
  std::optional<SpaceTable> table;
  bool table_built = false;
  std::unordered_map<size_t, std::string> run_text;
  // Builds a run's text on first use, because most runs are never compared. The references
  // returned stay valid when another text is added, since unordered_map does not move its
  // elements; the comparison of two results below relies on this.
  auto text_of = [&](size_t r) -> const std::string& {
    auto it = run_text.find(r);
    if (it != run_text.end()) return it->second;
    if (!table_built) {
      table = build_space_table(runs);
      table_built = true;
    }
    auto [w, line] = build_words(runs[r], WordGap{WordGap::Kind::Adaptive, 0}, table);
    return run_text[r] = line ? line->text : std::string();
  };
  BasicGridIndex<uint64_t> map(cells.size());
  auto key_of = [](const GlyphCell& c, int64_t gx, int64_t gy) {
    return mix_key(std::hash<std::string_view>()(c.text), c.font(), gx, gy);
  };
  // The run's order goes in the high 32 bits and the glyph position in the low 32, so order 3,
  // position 5 is stored as 3 * 2^32 + 5.
  auto pack = [](size_t order, size_t pos) { return (order << 32) | pos; };
  std::vector<std::pair<size_t, size_t>> removal;
  for (size_t order = 0; order < cands.size(); ++order) {
    const Cand& R = cands[order];
    const GlyphCell& g = cells[R.visible[0]];
    Grid gg = grid_of(g);
    bool copy = false;
    if (gg.usable && !map.empty()) {
      for (int dx = -1; dx <= 1 && !copy; ++dx) {
        for (int dy = -1; dy <= 1 && !copy; ++dy) {
          size_t seen = 0;
          map.each(key_of(g, gg.gx + dx, gg.gy + dy), [&](size_t packed) {
            size_t O = packed >> 32, p = packed & 0xFFFFFFFFu;
            const Cand& OC = cands[O];
            const GlyphCell& first_cell = cells[OC.visible[p]];
            Grid fg = grid_of(first_cell);
            // Another key can share the hash, so text, font and square are checked before the
            // candidate counts towards the limit below.
            if (first_cell.text != g.text || first_cell.font() != g.font() || fg.gx != gg.gx + dx ||
                fg.gy != gg.gy + dy)
              return false;
            // Eight candidates are tried in each square; the ninth ends the search of that square
            // without a verdict, which bounds the work on pages with many stacked glyphs.
            if (seen++ >= 8) return true;
            // Runs of equal length must match from their first glyph and read the same. A shorter
            // run may start at any position that leaves enough glyphs: three glyphs fit into five
            // from position 2 at the latest.
            if (R.visible.size() == OC.visible.size()) {
              if (p != 0 || text_of(R.run) != text_of(OC.run)) return false;
            } else if (OC.visible.size() - p < R.visible.size()) {
              return false;
            }
            PairMatch first = overprint_pair(g, first_cell);
            if (!first.match) return false;
            bool tolerant = first.tolerant, exact = first.exact;
            size_t prev = p;
            // Follows the run glyph by glyph. Each one must match a glyph of the other run that
            // lies after the previous match, and the nearest such position over the nine squares
            // is taken, so glyphs in between may be skipped.
            for (size_t ci = 1; ci < R.visible.size(); ++ci) {
              const GlyphCell& c = cells[R.visible[ci]];
              Grid cg = grid_of(c);
              size_t best = std::numeric_limits<size_t>::max();
              PairMatch best_m;
              if (cg.usable) {
                for (int ex = -1; ex <= 1; ++ex) {
                  for (int ey = -1; ey <= 1; ++ey) {
                    map.each(key_of(c, cg.gx + ex, cg.gy + ey), [&](size_t pk) {
                      size_t o2 = pk >> 32, q = pk & 0xFFFFFFFFu;
                      if (o2 != O || q <= prev || q >= best) return false;
                      const GlyphCell& oc = cells[OC.visible[q]];
                      Grid og = grid_of(oc);
                      if (oc.text != c.text || oc.font() != c.font() || og.gx != cg.gx + ex || og.gy != cg.gy + ey)
                        return false;
                      PairMatch pm = overprint_pair(c, oc);
                      if (!pm.match) return false;
                      best = q;
                      best_m = pm;
                      // Entries under one key come in the order added, so the first fit is the
                      // lowest position in this square and the search can stop.
                      return true;
                    });
                  }
                }
              }
              if (best == std::numeric_limits<size_t>::max()) return false;
              tolerant |= best_m.tolerant;
              exact &= best_m.exact;
              prev = best;
            }
            bool is_copy;
            // Equal runs with plain painting are copies when every glyph lies exactly on its
            // partner or when the runs are neighbours. In other cases a shift alone is not enough:
            // some pair must have been tolerant.
            if (R.visible.size() == OC.visible.size() && !tolerant) {
              bool neighbours = (R.nb_pos > OC.nb_pos ? R.nb_pos - OC.nb_pos : OC.nb_pos - R.nb_pos) == 1;
              is_copy = exact || neighbours;
            } else {
              is_copy = tolerant;
            }
            if (is_copy) copy = true;
            return is_copy;
          });
        }
      }
    }
    // A copy is not indexed, so later runs are compared with surviving runs alone.
    if (copy) {
      removal.push_back(ranges[R.run]);
      continue;
    }
    for (size_t pos = 0; pos < R.visible.size(); ++pos) {
      const GlyphCell& c = cells[R.visible[pos]];
      Grid cg = grid_of(c);
      if (cg.usable) map.add(key_of(c, cg.gx, cg.gy), pack(order, pos));
    }
  }
  // The whole range goes, including the blanks that were left out of the comparison.
  for (auto [s, e] : removal) {
    for (size_t i = s; i < e && i < cells.size(); ++i) cells[i].alive = false;
  }
}

// Drops repeats below the level of runs, in three passes from coarse to fine: whole spans,
// sequences repeated right after themselves, then single glyphs. The passes share the keep flags,
// so a glyph dropped by one no longer supports a match in the next.
void span_step(std::vector<GlyphCell>& cells, bool zero_advance) {
  // Positions fit 32 bits: a page holds at most a few million glyphs.
  struct Listed {
    uint32_t cell, span, line;
  };
  std::vector<Listed> listed;
  std::vector<std::pair<size_t, size_t>> spans;
  uint32_t line = 0;
  std::optional<RunEntry> f;
  const GlyphCell* prev = nullptr;
  for (size_t i = 0; i < cells.size(); ++i) {
    GlyphCell& c = cells[i];
    if (c.text.empty() || c.all_space) continue;
    // A span is a series of listed glyphs with the same non-zero show id. Its bounds are positions
    // in the list, with the end excluded.
    bool cont = prev && prev->has_origin() && c.has_origin() && c.show_id() != 0 && c.show_id() == prev->show_id();
    if (!cont) spans.push_back({listed.size(), listed.size()});
    // Cells already dropped by run_step are listed with the current line number but do not move
    // the line on.
    if (c.alive) {
      RunEntry e = make_entry(c);
      if (f && (clip_changes(*f->cell, c) || !continues_run(*f, e, zero_advance))) ++line;
      f = e;
    }
    listed.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(spans.size() - 1), line});
    spans.back().second = listed.size();
    prev = &c;
  }
  size_t n = listed.size();
  if (n < 2) return;
  // Decisions are collected here and written back to the cells at the very end.
  std::vector<bool> keep(n);
  for (size_t i = 0; i < n; ++i) keep[i] = cells[listed[i].cell].alive;
  GridIndex map(n);
  auto item_key = [&](size_t i) {
    const GlyphCell& c = cells[listed[i].cell];
    return mix_item(std::hash<std::string_view>()(c.text), c.font());
  };
  for (size_t i = 0; i < n; ++i) {
    Grid g = grid_of(cells[listed[i].cell]);
    if (g.usable) map.add(mix_square(item_key(i), g.gx, g.gy), static_cast<uint32_t>(i));
  }
  auto cell = [&](size_t i) -> const GlyphCell& { return cells[listed[i].cell]; };
  // Entries under (text, font, grid square) in the 3 x 3 squares around listed entry `at`. Grid
  // squares are worked out again where needed rather than held for every glyph.
  auto near = [&](size_t at, auto&& test) {
    const GlyphCell& c = cell(at);
    const Grid g = grid_of(c);
    if (!g.usable || map.empty()) return false;
    const uint64_t item = item_key(at);
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        size_t seen = 0;
        bool hit = map.each(mix_square(item, g.gx + dx, g.gy + dy), [&](size_t a) {
          const GlyphCell& o = cell(a);
          if (o.font() != c.font() || o.text != c.text) return false;
          const Grid og = grid_of(o);
          if (og.gx != g.gx + dx || og.gy != g.gy + dy) return false;
          if (seen++ >= 8) return true;
          // 100 marks a real hit. Stopping at the limit also makes each return true but leaves
          // seen at 9, so the two can be told apart and the search goes on with the next square.
          return test(a) ? (seen = 100, true) : false;
        });
        if (hit && seen == 100) return true;
      }
    }
    return false;
  };
  // Only an earlier entry in the neighbourhood can make an entry a copy; most entries have none.
  std::vector<char> has_earlier(n, 0);
  for (size_t u = 0; u < n; ++u) {
    // Entries in a square come in list order, so an earlier one, if there is one, is met first and
    // the limit of eight cannot hide it. Positions do not change, so the answer holds for all
    // three passes.
    has_earlier[u] = near(u, [&](size_t a) { return a < u; });
  }
  // Demands that the copy is shifted as a whole: each glyph's offset may differ from the first
  // one's by 0.07 at most.
  auto offset_ok = [](const GlyphCell& x, const GlyphCell& y, Vec2 off) {
    Vec2 d = sub(x.quad[0], y.quad[0]);
    return len(sub(d, off)) <= 0.07;
  };
  // Spans repeating an earlier span.
  for (const auto& [s, t] : spans) {
    size_t L = t - s;
    // Spans of one glyph are left to the last pass, which has stricter tests for them.
    if (L < 2 || !keep[s] || !has_earlier[s]) continue;
    const GlyphCell& G = cell(s);
    bool rep = near(s, [&](size_t a) {
      if (a >= s || !keep[a]) return false;
      const auto& sp = spans[listed[a].span];
      // The earlier glyph must open a span of the same length, so that the two can be compared
      // position by position.
      if (sp.first != a || sp.second - sp.first != L) return false;
      Vec2 off = sub(G.quad[0], cell(a).quad[0]);
      // A shifted repeat that is neither in the next span nor on the same line is accepted just
      // for a stroke and fill pair. An exact repeat is accepted at any distance in the list.
      if ((off.x != 0 || off.y != 0) && listed[s].span - listed[a].span > 1 && listed[s].line != listed[a].line &&
          !complementary(G, cell(a)))
        return false;
      for (size_t i = 0; i < L; ++i) {
        const GlyphCell &x = cell(s + i), &y = cell(a + i);
        if (!keep[a + i] || x.text != y.text || x.font() != y.font() || x.ltr != y.ltr || !same_clip(x.clip, y.clip))
          return false;
        if (!passes_near(glyph_distance(x, y), x, y) || !offset_ok(x, y, off)) return false;
      }
      return true;
    });
    if (rep) {
      for (size_t i = s; i < t; ++i) keep[i] = false;
    }
  }
  // Sequences painted again right after themselves.
  for (size_t u = 1; u < n; ++u) {
    if (!keep[u] || !has_earlier[u]) continue;
    size_t L = 0;
    near(u, [&](size_t a) {
      // For u = 5 and a = 2, glyphs 5 to 7 are compared with 2 to 4. The repeat must fit before
      // the end of the list, and the original must lie on one line; line numbers do not fall, so
      // checking its two ends is enough.
      if (a >= u || u + (u - a) > n || listed[a].line != listed[u - 1].line) return false;
      Vec2 off = sub(cell(u).quad[0], cell(a).quad[0]);
      for (size_t i = 0; i < u - a; ++i) {
        const GlyphCell &x = cell(u + i), &y = cell(a + i);
        if (!keep[u + i] || !keep[a + i] || x.text != y.text || x.font() != y.font() ||
            x.render_mode() != y.render_mode() || x.ltr != y.ltr || !same_clip(x.clip, y.clip))
          return false;
        if (!passes_near(glyph_distance(x, y), x, y) || !offset_ok(x, y, off)) return false;
      }
      L = u - a;
      return true;
    });
    for (size_t i = 0; i < L; ++i) keep[u + i] = false;
  }
  // Recognises bold made by painting a glyph at a sideways shift, an upright shift and both
  // together, such as (0.2, 0), (0, 0.2) and (0.2, 0.2). The given point has to lie on a corner of
  // that rectangle, within 0.025.
  auto has_bold_copies = [&](size_t ci, Vec2 point) {
    const GlyphCell& C = cell(ci);
    std::vector<Vec2> offs;
    // The keep flags are not consulted, so the pattern is still found after some of its copies
    // have been dropped.
    near(ci, [&](size_t j) {
      const GlyphCell& g = cell(j);
      if (g.ltr == C.ltr && same_clip(g.clip, C.clip) && glyph_distance(C, g) < near_bound(C, g))
        offs.push_back(sub(g.quad[0], C.quad[0]));
      return offs.size() >= 8;
    });
    Vec2 b = sub(point, C.quad[0]);
    for (const Vec2& h : offs) {
      if (!(std::fabs(h.x) >= 0.08 && std::fabs(h.y) <= 0.025)) continue;
      if (std::fabs(b.x) > 0.025 && std::fabs(b.x - h.x) > 0.025) continue;
      for (const Vec2& v : offs) {
        if (!(std::fabs(v.y) >= 0.08 && std::fabs(v.x) <= 0.025)) continue;
        if (std::fabs(b.y) > 0.025 && std::fabs(b.y - v.y) > 0.025) continue;
        for (const Vec2& w : offs) {
          if (std::fabs(w.x - h.x) <= 0.025 && std::fabs(w.y - v.y) <= 0.025) return true;
        }
      }
    }
    return false;
  };
  // Single glyphs. An earlier kept glyph close by is not proof enough, so the relation between the
  // two, in span, line and position, decides.
  for (size_t u = 0; u < n; ++u) {
    if (!keep[u] || !has_earlier[u]) continue;
    const GlyphCell& G = cell(u);
    bool rep = near(u, [&](size_t a) {
      if (a >= u || !keep[a]) return false;
      const GlyphCell& C = cell(a);
      double d = glyph_distance(G, C);
      if (!passes_near(d, G, C)) return false;
      const auto& su = spans[listed[u].span];
      const auto& sa = spans[listed[a].span];
      bool single = su.second - su.first == 1 && sa.second - sa.first == 1;
      bool adjacent = listed[u].line == listed[a].line && u == a + 1;
      bool same_span = listed[u].span == listed[a].span;
      bool clip_diff = !same_clip(G.clip, C.clip);
      if (G.ltr != C.ltr) return false;
      // A stroke and fill pair counts when both are one-glyph spans or follow each other directly.
      // If their clips differ, they must also coincide and neither may be cut by its own clip.
      if (complementary(G, C)) {
        if (single || adjacent) {
          if (!clip_diff) return true;
          return d == 0 && !(G.clip && clipped_by(G, *G.clip)) && !(C.clip && clipped_by(C, *C.clip));
        }
        if (clip_diff) return false;
        if (d == 0) return same_span;
        return has_bold_copies(a, G.quad[0]);
      }
      if (clip_diff) return false;
      if (d == 0) return same_span || single || adjacent;
      if (adjacent && same_span) return true;
      // Handles text that is not left to right. When the glyph before the pair is the same letter,
      // the pair is an overprint if that letter stands at least twice as far away: with a shift of
      // 0.4, a distance of 3 is enough.
      if (adjacent && a > 0 && !G.ltr && !C.ltr && listed[a - 1].line == listed[u].line) {
        const GlyphCell& P = cell(a - 1);
        return P.text == C.text && P.font() == C.font() && glyph_distance(C, P) >= 2 * d;
      }
      return has_bold_copies(a, G.quad[0]);
    });
    if (rep) keep[u] = false;
  }
  for (size_t i = 0; i < n; ++i) cells[listed[i].cell].alive = keep[i];
}

}  // namespace

namespace {

// Both steps only ever drop a cell that has another cell of the same text and font in its 3 x 3
// grid neighbourhood. Most pages have no such pair, and this check costs far less than the steps.
bool has_near_copy(const std::vector<GlyphCell>& cells) {
  // Indexed by squares twice the grid's size, so the 3 x 3 grid neighbourhood lies in four of them.
  GridIndex map(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const GlyphCell& c = cells[i];
    if (c.text.empty() || c.all_space) continue;
    Grid g = grid_of(c);
    if (!g.usable) continue;
    uint64_t item = mix_item(std::hash<std::string_view>()(c.text), c.font());
    // Column 5 has neighbours 4 to 6, which lie in coarse squares 2 and 3; column 4 has 3 to 5, in
    // squares 1 and 2. Two coarse squares per axis are therefore enough.
    int64_t cx = (g.gx - 1) >> 1, cy = (g.gy - 1) >> 1;
    for (int64_t sx = cx; sx <= cx + 1; ++sx) {
      for (int64_t sy = cy; sy <= cy + 1; ++sy) {
        bool hit = map.each(mix_square(item, sx, sy), [&](size_t a) {
          const GlyphCell& o = cells[a];
          const Grid og = grid_of(o);
          return og.gx >= g.gx - 1 && og.gx <= g.gx + 1 && og.gy >= g.gy - 1 && og.gy <= g.gy + 1 &&
                 o.font() == c.font() && o.text == c.text;
        });
        if (hit) return true;
      }
    }
    // Added after the lookup, so a cell does not find itself and each pair is tested once.
    map.add(mix_square(item, g.gx >> 1, g.gy >> 1), static_cast<uint32_t>(i));
  }
  return false;
}

}  // namespace

void remove_overprinted_glyphs(std::vector<GlyphCell>& cells, bool zero_advance) {
  if (cells.size() < 2) return;
  if (has_near_copy(cells)) {
    // Runs come first: span_step then sees their glyphs as dropped and does not measure other
    // glyphs against them.
    run_step(cells, zero_advance);
    span_step(cells, zero_advance);
  }
  // Also removes cells that were already marked dead on entry, even when no near copy was found.
  cells.erase(std::remove_if(cells.begin(), cells.end(), [](const GlyphCell& c) { return !c.alive; }), cells.end());
}

// ---- legacy contraction ----

namespace {

// merge is the largest gap that joins two cells and space the gap above which a blank is inserted,
// both as multiples of the average character width. With skip_blank set, blank cells are not
// merged.
struct Params {
  double merge, space;
  bool skip_blank;
};

bool is_blank_text(std::string_view t) {
  if (t.empty()) return false;
  size_t p = 0;
  while (p < t.size()) {
    if (!is_white_space_char(next_utf8(t, p))) return false;
  }
  return true;
}

// True for exactly one code point from these ranges. Letters and digits are left out, and so are
// the ASCII signs $, ^ and ~.
bool is_separator_char(std::string_view t) {
  size_t p = 0;
  if (t.empty()) return false;
  uint32_t c = next_utf8(t, p);
  if (p != t.size()) return false;
  return (c >= 0x9 && c <= 0xD) || (c >= 0x20 && c <= 0x23) || (c >= 0x25 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
         (c >= 0x5B && c <= 0x5D) || c == 0x5F || c == 0x60 || (c >= 0x7B && c <= 0x7D) ||
         (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE50 && c <= 0xFE6F) ||
         (c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF1F) || (c >= 0xFF3B && c <= 0xFF5E);
}
bool is_single_punctuation(std::string_view t) { return t != " " && is_separator_char(t); }

// A cell without characters gives 0, and since the gap tests are strict it then attracts no
// neighbour.
double avg_width(const GlyphCell& c) {
  return c.char_count ? len(sub(c.quad[1], c.quad[0])) / static_cast<double>(c.char_count) : 0;
}

// Appends s, which lies to the right of t on the page, to t; the caller marks s dead. Unless both
// are left-to-right, the text of s goes in front, because the right-hand part is read first.
void merge_cells(GlyphCell& t, const GlyphCell& s, double thr) {
  double d = len(sub(t.quad[1], s.quad[0]));
  bool space = thr < d;
  if (t.ltr && s.ltr) {
    if (space) t.text.push_back(' ');
    t.text += s.text;
  } else {
    std::string nt = s.text;
    if (space) nt.push_back(' ');
    nt += t.text;
    t.text = std::move(nt);
    t.ltr = false;
  }
  if (!same_clip(t.clip, s.clip)) t.clip = nullptr;
  // Only the right-hand corners move, so t keeps its left edge and now reaches to the end of s.
  t.quad.set(1, s.quad[1]);
  t.quad.set(2, s.quad[2]);
  t.all_space = t.all_space && s.all_space;
  t.char_count += s.char_count + (space ? 1 : 0);
  t.has_ligature_char = t.has_ligature_char || s.has_ligature_char;
  // A text under four bytes may itself be a ligature and is tested again; a longer one takes over
  // the flag of its parts.
  t.ligature_text = t.text.size() < 4 ? is_ligature_text(t.text) : t.has_ligature_char;
  double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
  for (const Vec2& p : t.quad) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  t.box = CellBounds(x0, x1, y0, y1);
}

// Tells whether a third cell stands in the horizontal gap between two cells, so that columns are
// not joined across it. Gaps under 0.5 are too narrow to hold one.
bool cell_between(const std::vector<GlyphCell>& cells, size_t i, size_t j) {
  const GlyphCell *l = &cells[i], *r = &cells[j];
  if (!(l->box[1] <= r->box[0])) std::swap(l, r);
  double a = l->box[1], b = r->box[0];
  if (b - a < 0.5) return false;
  double y0 = std::min(l->box[2], r->box[2]), y1 = std::max(l->box[3], r->box[3]);
  for (size_t k = 0; k < cells.size(); ++k) {
    if (k == i || k == j) continue;
    const GlyphCell& c = cells[k];
    if (!c.alive || c.all_space) continue;
    double vo = std::min(c.box[3], y1) - std::max(c.box[2], y0);
    // A cell counts when over half of its own height lies in the rows of the pair. The tiny
    // minimum rules out cells without height.
    if (vo <= 0.5 * std::max(c.box[3] - c.box[2], 0x1p-52)) continue;
    if (std::min(c.box[1], b) - std::max(c.box[0], a) > 0.1) return true;
  }
  return false;
}

// Different known fonts keep cells apart, unless a ligature is involved. Font 0 does not refuse.
// Single punctuation is let through next to right-to-left text, where marks often come from
// another font.
bool font_refused(const GlyphCell& p, const GlyphCell& q) {
  bool nolig = !p.ligature_text && !q.ligature_text;
  bool differ = p.font() != 0 && q.font() != 0 && p.font() != q.font();
  if (is_single_punctuation(p.text) && !q.ltr) return false;
  if (is_single_punctuation(q.text)) return nolig && differ && p.ltr;
  return nolig && differ;
}

void drop_dead(std::vector<GlyphCell>& cells) {
  cells.erase(std::remove_if(cells.begin(), cells.end(), [](const GlyphCell& c) { return !c.alive; }), cells.end());
}

// Lets each cell absorb its following neighbours until one does not fit. The width is measured
// again after every merge, since the average changes as the cell grows.
void forward_pass(std::vector<GlyphCell>& cells, const Params& P, bool reverse) {
  for (size_t c = 0; c + 1 < cells.size(); ++c) {
    if (!cells[c].alive) continue;
    for (size_t q = c + 1; q < cells.size() && cells[c].alive; ++q) {
      GlyphCell& p = cells[c];
      GlyphCell& Q = cells[q];
      if (!Q.alive) break;
      if (P.skip_blank && (is_blank_text(p.text) || is_blank_text(Q.text))) break;
      if (font_refused(p, Q)) break;
      if (p.ltr != Q.ltr && !is_separator_char(p.text) && !is_separator_char(Q.text)) break;
      double w = avg_width(p), m = P.merge * w;
      // Next to a ligature the upper corners may be one unit further apart; the baseline corners
      // get no such allowance.
      double x = (p.ligature_text || p.merged_ligature || Q.ligature_text || Q.merged_ligature) ? 1 : 0;
      double l = m + x;
      if (len(sub(p.quad[1], Q.quad[0])) < m && len(sub(p.quad[2], Q.quad[3])) < l && !cell_between(cells, c, q)) {
        merge_cells(p, Q, w * P.space);
        p.merged_ligature = Q.ligature_text;
        Q.alive = false;
        continue;
      }
      // The later cell stands to the left of the earlier one, so it takes over the text. The
      // current cell dies, which ends the inner loop, and the outer loop goes on from the
      // survivor.
      if (reverse && len(sub(Q.quad[1], p.quad[0])) < m && len(sub(Q.quad[2], p.quad[3])) < l &&
          !cell_between(cells, q, c)) {
        merge_cells(Q, p, w * P.space);
        Q.merged_ligature = p.ligature_text;
        p.alive = false;
      }
      break;
    }
  }
  drop_dead(cells);
}

// Three passes: forward, backward, then forward again with both orders allowed. Dead cells are
// removed between them because neighbours are found by index.
void contract_cells(std::vector<GlyphCell>& cells, const Params& P) {
  forward_pass(cells, P, false);
  // Running from the end lets a chain fold up: the left cell that has just grown is the right cell
  // of the next step.
  for (size_t i = cells.size(); i-- > 1;) {
    GlyphCell& left = cells[i - 1];
    GlyphCell& right = cells[i];
    if (!left.alive || !right.alive) continue;
    if (P.skip_blank && (is_blank_text(left.text) || is_blank_text(right.text))) continue;
    bool nolig = !left.ligature_text && !right.ligature_text;
    bool differ = left.font() != 0 && right.font() != 0 && left.font() != right.font();
    bool refused;
    if (is_single_punctuation(right.text) && !left.ltr)
      refused = false;
    else if (is_single_punctuation(left.text))
      refused = nolig && differ && right.ltr;
    else
      refused = nolig && differ;
    if (refused) continue;
    if (left.ltr != right.ltr && !is_separator_char(left.text) && !is_separator_char(right.text)) continue;
    // The right cell sets the scale here, while the forward pass uses the left one. With a factor
    // of 1, a gap of 5 between a cell 2 wide and one 8 wide is refused there and accepted here.
    double w = avg_width(right);
    double x = (left.ligature_text || left.merged_ligature || right.ligature_text || right.merged_ligature) ? 1 : 0;
    if (!(len(sub(left.quad[1], right.quad[0])) < P.merge * w &&
          len(sub(left.quad[2], right.quad[3])) < P.merge * w + x))
      continue;
    if (cell_between(cells, i - 1, i)) continue;
    merge_cells(left, right, w * P.space);
    left.merged_ligature = right.ligature_text;
    right.alive = false;
  }
  drop_dead(cells);
  forward_pass(cells, P, true);
}

}  // namespace

// Builds lines and words from separate copies, since contraction changes the cells in place.
WordsAndLines legacy_cells(const std::vector<GlyphCell>& cells, float page_height) {
  WordsAndLines out;
  std::vector<GlyphCell> lines = cells, words = cells;
  // At an average width of 6, cells join over gaps under 6, and a blank is inserted when the gap
  // is over 1.98.
  contract_cells(lines, {1.0, 0.33, false});
  dedupe_glyph_cells(lines);
  out.lines = glyph_cells_to_text_cells(lines, page_height);
  // The joining factor is below the space factor, so no blank is ever inserted into a word.
  contract_cells(words, {0.33, 0.66, true});
  // Blank cells go after the contraction, not before: until then they stand between the words and
  // keep them from becoming neighbours.
  words.erase(std::remove_if(words.begin(), words.end(),
                             [](const GlyphCell& c) { return c.text.empty() || is_blank_text(c.text); }),
              words.end());
  dedupe_glyph_cells(words);
  out.words = glyph_cells_to_text_cells(words, page_height);
  return out;
}

}  // namespace vellith::pdf
