/*
 * Turns a page's content stream into a cleaned glyph list plus rectangles for images, rules and
 * painted areas. page_text_runs drives the work: it walks the operators, filters glyphs by the
 * page box, then runs three cleanup passes over one shared vector, in an order that matters
 * because the later passes compare neighbouring glyphs. Each pass first marks glyphs in a drop
 * array and compacts the vector only at the end, so indices and neighbours stay stable while it
 * decides and the glyph order is kept. Rectangles are flipped last, so that y is measured from the
 * top.
 */
#include "vellith-pdf/text/page_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "base/unicode_space.h"

namespace vellith::pdf {

namespace {

bool finite_box(const std::array<float, 4>& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]);
}

bool is_white(uint32_t c) { return base::is_unicode_space(c); }

bool is_rtl_char(uint32_t c) {
  return (c >= 0x590 && c <= 0x7FF) || (c >= 0x8A0 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

bool alphabetic(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // No code point from 0x80 to 0xA9 is alphabetic, so the ICU lookup starts at 0xAA.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// The three cleanup passes never drop a glyph that fails this test.
bool upright(const TextGlyph& g) { return g.quad_ref == 0; }

// Glyph indices recorded under a (character, font) key, walked from the newest back.
class RecentByKey {
 public:
  // The table has more than twice as many slots as there are glyphs, so a probe always reaches an
  // empty slot and ends. For n = 100 the capacity is 256.
  explicit RecentByKey(size_t n) : prev_(n, -1) {
    size_t cap = 16;
    while (cap < 2 * n + 1) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, Slot{});
  }
  // Indices must be below n and recorded in rising order, each at most once; otherwise before()
  // would not lead from newer to older glyphs.
  void record(const std::pair<uint32_t, uint64_t>& key, size_t index) {
    Slot& s = find(key);
    if (s.newest < 0) s.key = key;
    prev_[index] = s.newest;
    s.newest = static_cast<int64_t>(index);
  }
  int64_t newest(const std::pair<uint32_t, uint64_t>& key) const {
    return const_cast<RecentByKey*>(this)->find(key).newest;
  }
  int64_t before(size_t index) const { return prev_[index]; }

 private:
  struct Slot {
    std::pair<uint32_t, uint64_t> key{};
    int64_t newest = -1;
  };
  // Returns the slot that holds the key, or the empty slot where it would go; a negative newest
  // marks a slot as empty. The shifts bring high bits down because the mask keeps only the low
  // ones.
  Slot& find(const std::pair<uint32_t, uint64_t>& key) {
    uint64_t h = (key.first * 0x9E3779B97F4A7C15ULL) ^ key.second;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    size_t i = static_cast<size_t>(h) & mask_;
    while (slots_[i].newest >= 0 && slots_[i].key != key) i = (i + 1) & mask_;
    return slots_[i];
  }
  size_t mask_ = 0;
  std::vector<Slot> slots_;
  std::vector<int64_t> prev_;
};

// The comparisons are strict, so boxes that merely touch do not overlap, and a NaN edge gives
// false.
bool vert_overlap(const TextGlyph& a, const TextGlyph& b) { return a.bbox[3] > b.bbox[1] && b.bbox[3] > a.bbox[1]; }

}  // namespace

std::string page_content_for_text(PdfDocument& doc, ObjId page) { return page_content_bytes(doc.qpdf(), page); }

void drop_overprinted_spaces(std::vector<TextGlyph>& g) {
  if (g.size() < 2) return;
  std::vector<char> drop(g.size(), 0);
  for (size_t i = 0; i + 1 < g.size(); ++i) {
    const TextGlyph& s = g[i];
    const TextGlyph& n = g[i + 1];
    if (s.ch != 0x20 || n.ch == 0x20 || !upright(s) || !upright(n)) continue;
    double w = s.bbox[2] - s.bbox[0];
    if (!std::isfinite(w) || w <= 0 || !std::isfinite(n.bbox[0])) continue;
    if (!vert_overlap(s, n)) continue;
    // The next glyph must start almost where the space starts, which means it was painted over the
    // space. For a space from 100 to 104, a glyph starting between 99.6 and 101.2 drops it, while
    // one starting at 104 keeps it.
    if (n.bbox[0] >= s.bbox[0] - 0.1 * w && n.bbox[0] <= s.bbox[0] + 0.3 * w) drop[i] = 1;
  }
  size_t k = 0;
  for (size_t i = 0; i < g.size(); ++i) {
    if (drop[i]) continue;
    if (k != i) g[k] = g[i];
    ++k;
  }
  g.resize(k);
}

// Finds runs of letter, space, letter, space and so on where the spaces only spread a word out,
// and removes those spaces. The evidence is a series of nearly equal gaps; clearly wider gaps in
// the same run stay as word spaces.
void remove_letter_spacing_spaces(std::vector<TextGlyph>& g) {
  size_t n = g.size();
  std::vector<char> drop(n, 0);
  auto good = [&](size_t i) { return upright(g[i]) && finite_box(g[i].bbox); };
  auto pair_ok = [&](size_t l) {
    // Letter l, space l+1, next letter l+2.
    if (l + 2 >= n) return false;
    const TextGlyph &L = g[l], &S = g[l + 1], &N = g[l + 2];
    if (L.ch == 0x20 || S.ch != 0x20 || N.ch == 0x20) return false;
    if (!good(l) || !good(l + 1) || !good(l + 2)) return false;
    if (!(S.bbox[2] > S.bbox[0])) return false;
    if (!vert_overlap(S, L) || !vert_overlap(N, L)) return false;
    return N.bbox[0] >= L.bbox[2];
  };
  size_t i = 0;
  while (i + 2 < n) {
    if (!pair_ok(i)) {
      ++i;
      continue;
    }
    size_t k = 1;
    while (pair_ok(i + 2 * k)) ++k;
    size_t last = i + 2 * k;  // index of Lk
    auto attached = [&](size_t j, size_t ref) { return g[j].ch != 0x20 && good(j) && vert_overlap(g[j], g[ref]); };
    // A glyph directly attached to either end suggests that the end letter belongs to an ordinary
    // word. The gap at that end is then not eligible, and the minimum rises with it so that three
    // eligible gaps remain.
    int left = (i > 0 && attached(i - 1, i)) ? 1 : 0;
    int right = (last + 1 < n && attached(last + 1, last)) ? 1 : 0;
    if (static_cast<int>(k) < 3 + left + right) {
      i = last + 1;
      continue;
    }
    auto L = [&](size_t p) -> const TextGlyph& { return g[i + 2 * p]; };
    auto S = [&](size_t p) -> const TextGlyph& { return g[i + 2 * p + 1]; };
    std::vector<double> gap(k);
    std::vector<char> over(k);
    for (size_t p = 0; p < k; ++p) {
      gap[p] = L(p + 1).bbox[0] - L(p).bbox[2];
      // True when the next letter starts before the space's own width is used up. For a space from
      // 10 to 14, the letter must start at 13.8 or earlier.
      over[p] = L(p + 1).bbox[0] - S(p).bbox[0] <= 0.95 * (S(p).bbox[2] - S(p).bbox[0]);
    }
    auto eligible = [&](size_t p) {
      return static_cast<int>(p) >= left && static_cast<int>(p) < static_cast<int>(k) - right;
    };
    std::vector<std::pair<double, double>> groups;
    size_t p = 0;
    while (p < k) {
      if (!eligible(p) || !over[p] || !alphabetic(L(p).ch) || !alphabetic(L(p + 1).ch)) {
        ++p;
        continue;
      }
      double mn = gap[p], mx = gap[p];
      size_t q = p + 1;
      bool same = L(p).ch == L(p + 1).ch;
      while (q < k && eligible(q) && over[q] && alphabetic(L(q + 1).ch)) {
        double nmn = std::min(mn, gap[q]), nmx = std::max(mx, gap[q]);
        // Gaps of 2.0, 2.2 and 2.1 form one group: their spread of 0.2 is within the larger of
        // 0.16 and 0.25. The gap that breaks a group is tried as the start of the next one.
        if (nmx - nmn > std::max(0.08 * mn, 0.25)) break;
        mn = nmn;
        mx = nmx;
        if (L(q + 1).ch != L(p).ch) same = false;
        ++q;
      }
      // Three gaps mean four letters. A run of one repeated letter is not accepted as a spaced
      // word.
      if (q - p >= 3 && !same) groups.push_back({mn, mx});
      p = q;
    }
    if (groups.empty()) {
      i = last + 1;
      continue;
    }
    double T = 0;
    for (auto& gr : groups) T = std::max(T, 1.5 * gr.second);
    std::vector<char> ls(k, 0);
    // Gaps are tested again against the finished groups, this time without requiring letters, so a
    // gap beside a digit or punctuation mark can also count.
    for (size_t q = 0; q < k; ++q) {
      if (!eligible(q) || !over[q]) continue;
      for (auto& gr : groups) {
        double t = std::max(0.08 * gr.first, 0.25);
        if (gap[q] >= gr.first - t && gap[q] <= gr.second + t) ls[q] = 1;
      }
    }
    // One ambiguous gap leaves the whole run untouched. With a group from 2.0 to 2.2, T is 3.3: a
    // gap of 5 remains a word space, but one of 2.8 is neither and cancels the removal. Gaps at
    // attached ends are held to T too.
    bool ok = true;
    for (size_t q = 0; q < k; ++q) {
      if (!ls[q] && gap[q] < T) ok = false;
    }
    if (ok) {
      for (size_t q = 0; q < k; ++q) {
        if (ls[q]) {
          drop[i + 2 * q + 1] = 1;
          g[i + 2 * q + 2].space_before = 1;
        }
      }
    }
    i = last + 1;
  }
  size_t w = 0;
  for (size_t j = 0; j < n; ++j) {
    if (drop[j]) continue;
    if (w != j) g[w] = g[j];
    ++w;
  }
  g.resize(w);
}

// Removes text painted twice with a small shift. Single doubled letters are caught against the
// previous glyph, and longer stretches by looking up earlier glyphs with the same character and
// font.
void remove_repeated_glyphs(std::vector<TextGlyph>& g) {
  size_t n = g.size();
  std::vector<char> drop(n, 0);
  // Earlier glyphs of the same character and font, newest first: each glyph links to the one
  // recorded before it, and a small open-addressing table holds the newest per key.
  RecentByKey rec(n);
  auto ok = [&](size_t i) { return upright(g[i]) && g[i].has_origin; };
  size_t b = 0;
  while (b < n) {
    const TextGlyph& G = g[b];
    double size = G.effective_size;
    if (!ok(b) || !(size > 0) || is_white(G.ch)) {
      ++b;
      continue;
    }
    auto key = std::make_pair(G.ch, G.font_key);
    // A glyph that follows its predecessor along the baseline cannot start a repeated stretch. It
    // skips the search but is still recorded, since a later copy may begin at it.
    bool continuation = b > 0 && ok(b - 1) && g[b - 1].origin_x < G.origin_x &&
                        G.origin_x <= g[b - 1].origin_x + size &&
                        std::fabs(G.origin_y - g[b - 1].origin_y) <= 0.15 * size;
    bool near_copy = false;
    if (b > 0 && ok(b - 1) && g[b - 1].ch == G.ch && g[b - 1].font_key == G.font_key &&
        std::fabs(g[b - 1].effective_size - size) <= 0.01 * size && !is_rtl_char(G.ch)) {
      double dx = G.origin_x - g[b - 1].origin_x, dy = G.origin_y - g[b - 1].origin_y;
      double bw = G.bbox[2] - G.bbox[0];
      // At size 10 with a box 6 wide, a shift of 0.5 qualifies, while 2.5, a plausible advance
      // between two narrow letters, exceeds the 1.5 limit.
      near_copy = std::fabs(dx) + std::fabs(dy) > 0.01 * size &&
                  std::max(std::fabs(dx), std::fabs(dy)) <= 0.15 * size && std::hypot(dx, dy) < bw / 2;
    }
    if (near_copy) {
      auto matches = [&](size_t c, size_t ref) {
        const TextGlyph& C = g[c];
        double rs = g[ref].effective_size;
        return C.ch == G.ch && ok(c) && std::fabs(C.origin_x - g[ref].origin_x) <= 0.15 * rs &&
               std::fabs(C.origin_y - g[ref].origin_y) <= 0.15 * rs;
      };
      // A third equal character just as close means a tightly set series rather than a doubled
      // letter, so the glyph is not dropped here. Glyph 1 has no glyph two places back and can
      // only look ahead.
      bool neighbour = false;
      if (b == 1) {
        if (n >= 3) neighbour = matches(2, b);
      } else {
        neighbour = matches(b - 2, b - 1) || (b + 1 < n && matches(b + 1, b));
      }
      if (!neighbour) {
        drop[b] = 1;
        ++b;
        continue;
      }
    }
    if (continuation) {
      rec.record(key, b);
      ++b;
      continue;
    }
    size_t best_len = 0;
    for (int64_t jj = rec.newest(key); jj >= 0; jj = rec.before(static_cast<size_t>(jj))) {
      size_t j = static_cast<size_t>(jj);
      // Candidates come newest first, so once one is more than 1024 glyphs back the rest are too.
      if (j + 1024 < b) break;
      if (!ok(j) || std::fabs(g[j].effective_size - size) > 0.01 * size) continue;
      double dx = G.origin_x - g[j].origin_x, dy = G.origin_y - g[j].origin_y;
      if (!(std::fabs(dx) <= 0.15 * size && std::fabs(dy) <= 0.15 * size &&
            std::fabs(dx) + std::fabs(dy) > 0.01 * size))
        continue;
      // If the glyph after j is no farther from j than b is, the shift cannot be told from the
      // normal step between glyphs, so j is passed over.
      if (j + 1 < n && ok(j + 1)) {
        double ox = g[j + 1].origin_x - g[j].origin_x, oy = g[j + 1].origin_y - g[j].origin_y;
        double m = std::max(std::fabs(ox), std::fabs(oy));
        if (m > 0.01 * size && m <= std::max(std::fabs(dx), std::fabs(dy))) continue;
      }
      size_t L = 1;
      // The earlier stretch must end before b, and each further pair must repeat the first pair's
      // shift to within 1% of the size. One matching glyph is not enough; two or more are.
      while (j + L < b && b + L < n) {
        const TextGlyph &A = g[j + L], &B = g[b + L];
        if (!(ok(j + L) && ok(b + L) && A.ch == B.ch && A.font_key == B.font_key &&
              std::fabs(A.effective_size - B.effective_size) <= 0.01 * size &&
              std::fabs((B.origin_x - A.origin_x) - dx) <= 0.01 * size &&
              std::fabs((B.origin_y - A.origin_y) - dy) <= 0.01 * size))
          break;
        ++L;
      }
      if (L > 1) {
        best_len = L;
        break;
      }
    }
    if (best_len > 1) {
      for (size_t k = 0; k < best_len; ++k) drop[b + k] = 1;
      b += best_len;
      continue;
    }
    // Recorded only after the search, so a glyph never finds itself. Dropped glyphs are not
    // recorded, so later copies are looked up from kept ones.
    rec.record(key, b);
    ++b;
  }
  size_t w = 0;
  for (size_t j = 0; j < n; ++j) {
    if (drop[j]) continue;
    if (w != j) g[w] = g[j];
    ++w;
  }
  g.resize(w);
}

std::vector<std::array<double, 4>> merge_areas(const std::vector<std::array<double, 4>>& boxes) {
  std::vector<std::array<double, 4>> out;
  std::vector<char> used(boxes.size(), 0);
  for (size_t s = 0; s < boxes.size(); ++s) {
    if (used[s]) continue;
    used[s] = 1;
    auto r = boxes[s];
    bool grew = true;
    // Growth can reach a box already passed over, hence the rescan. With x ranges 0-2, 5-7 and 1-6
    // at the same height, the first scan gives 0-6 and the second takes in 5-7.
    while (grew) {
      grew = false;
      for (size_t k = 0; k < boxes.size(); ++k) {
        if (used[k]) continue;
        const auto& b = boxes[k];
        if (b[0] <= r[2] && r[0] <= b[2] && b[1] <= r[3] && r[1] <= b[3]) {
          r = {std::min(r[0], b[0]), std::min(r[1], b[1]), std::max(r[2], b[2]), std::max(r[3], b[3])};
          used[k] = 1;
          grew = true;
        }
      }
    }
    out.push_back(r);
  }
  return out;
}

PageText page_text_runs(PdfDocument& doc, ObjId page) {
  bound_object_model(doc);
  PageText pt;
  PageRect box = page_box(doc.qpdf(), page);
  float W = box.x1 - box.x0, H = box.y1 - box.y0;
  pt.width = W;
  pt.height = H;
  std::string bytes = page_content_for_text(doc, page);
  ContentOps ops = parse_content_ops(bytes);
  Obj res = page_resources(doc.qpdf(), page);
  if (!is_dict(res)) return pt;
  WalkOutput out;
  // Text-heavy content shows about one glyph per four bytes; room up front saves regrowth.
  out.glyphs.records.reserve(std::min<size_t>(bytes.size() / 4, size_t{1} << 16));
  WalkBudget budget;
  // The matrix moves the page box's lower left corner to the origin, so the checks below can use 0
  // to W and 0 to H.
  walk_text_operators(doc, res, ops, {1, 0, 0, 1, -static_cast<double>(box.x0), -static_cast<double>(box.y0)},
                      TextState{}, 0, GraphicsState{}, out, budget);
  auto& g = out.glyphs.records;
  size_t k = 0;
  for (size_t i = 0; i < g.size(); ++i) {
    const auto& b = g[i].bbox;
    // A glyph crossing the page edge is dropped, with 0.001 of slack for rounding. One with a
    // non-finite box cannot be placed and is kept.
    bool keep = !finite_box(b) || (b[0] >= -0.001f && b[1] >= -0.001f && b[2] <= W + 0.001f && b[3] <= H + 0.001f);
    if (keep) {
      if (k != i) g[k] = g[i];
      ++k;
    }
  }
  g.resize(k);
  // Overprinted spaces go first because they would disturb the letter and space pattern sought
  // next. The repeat pass goes last, when letters once split by spaces are neighbours.
  drop_overprinted_spaces(g);
  remove_letter_spacing_spaces(g);
  remove_repeated_glyphs(g);
  // The records outlive the page's word building, whose cells are made beside them: spare room
  // left by growth would be held all that time.
  if (g.capacity() > g.size() + g.size() / 4) g.shrink_to_fit();
  pt.glyphs = std::move(out.glyphs);
  // Flips y: with H = 800, a box from 100 to 150 becomes 650 to 700. Glyphs and shapes of other
  // kinds are not converted and keep the walk's coordinates.
  auto tl = [&](double x0, double y0, double x1, double y1) {
    return Rect4{static_cast<float>(x0), H - static_cast<float>(y1), static_cast<float>(x1),
                 H - static_cast<float>(y0)};
  };
  for (auto& s : out.shapes) {
    if (s.kind != 3) {
      pt.shapes.push_back(s);
      continue;
    }
    double x0 = std::max(0.0, s.p0[0]), y0 = std::max(0.0, s.p0[1]), x1 = std::min<double>(W, s.p1[0]),
           y1 = std::min<double>(H, s.p1[1]);
    if (x0 < x1 && y0 < y1) pt.image_rects.push_back(tl(x0, y0, x1, y1));
  }
  for (auto& r : out.paths.rules) pt.rule_rects.push_back(tl(r[0], r[1], r[2], r[3]));
  // Merging compares boxes pairwise, up to 100 million tests at this limit. Above it area_rects
  // stays empty, while the rest of the result is still filled in.
  if (out.paths.areas.size() <= 10000) {
    for (auto& r : merge_areas(out.paths.areas)) pt.area_rects.push_back(tl(r[0], r[1], r[2], r[3]));
  } else if (debug_enabled()) {
    std::fprintf(stderr, "textparse: %zu painted paths on the page; their boxes are not merged\n",
                 out.paths.areas.size());
  }
  return pt;
}

// Does the full work of page_text_runs and discards the rectangles, so a caller needing both
// should call that once instead.
GlyphList page_glyphs(PdfDocument& doc, ObjId page) { return page_text_runs(doc, page).glyphs; }

}  // namespace vellith::pdf
