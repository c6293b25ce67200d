/*
 * Reworks a page's layout clusters in place, measuring them against its text cells. Containers are
 * split into paragraphs first, so that the second phase fits the new paragraphs along with the
 * rest. Both phases ask assign_cells_to_clusters which cells belong to which cluster and read the
 * answer by index, so the cluster list is replaced only once a pass has finished with it. Text
 * made for loose cells is recognised by the label "text" with confidence 0.
 */
#include "vellith-pdf/assembly/refine.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <optional>
#include <string>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::assembly {

namespace {

struct Box {
  float l = 0, t = 0, r = 0, b = 0;
};

// A NaN edge yields to the other operand, so unite and inter_area lose a bound only when both
// boxes lack it.
float nmin(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float nmax(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float width(const Box& x) { return std::max(x.r - x.l, 0.0f); }
float height(const Box& x) { return std::max(x.b - x.t, 0.0f); }
float area(const Box& x) { return width(x) * height(x); }
Box unite(const Box& a, const Box& b) { return {nmin(a.l, b.l), nmin(a.t, b.t), nmax(a.r, b.r), nmax(a.b, b.b)}; }
float inter_area(const Box& a, const Box& b) {
  return area({nmax(a.l, b.l), nmax(a.t, b.t), nmin(a.r, b.r), nmin(a.b, b.b)});
}
Box box_of(const LayoutCluster& c) { return {c.left, c.top, c.right, c.bottom}; }
Box box_of(const TextCell& c) { return {c.left, c.top, c.right, c.bottom}; }
void set_box(LayoutCluster& c, const Box& x) { c.left = x.l, c.top = x.t, c.right = x.r, c.bottom = x.b; }
// Maps a float to an integer of the same order by flipping the lower 31 bits of negatives: -2
// comes before -1, and -0 before +0. NaN gets a fixed place too, which a plain comparison cannot
// give the sorts.
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}
bool structural(const std::string& label) { return is_region_label(label); }

size_t char_count(std::string_view s) { return base::utf8::count_code_points(s); }

struct TextLine {
  Box box;
  std::string text;
};

// Groups cells into visual lines. As they come sorted by top, only the last line is compared: a
// cell joins when its vertical centre lies within that line's box, which then grows. With a line
// from 10 to 20, a cell from 14 to 22 has its centre at 18, joins and stretches the line to 22.
// One assigned cell is enough to give a line, which the callers assert.
std::vector<TextLine> build_lines(const std::vector<size_t>& assigned, std::span<const TextCell> cells) {
  std::vector<size_t> order = assigned;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return total_key(cells[a].top) < total_key(cells[b].top); });
  std::vector<std::pair<Box, std::vector<size_t>>> lines;
  for (size_t k : order) {
    const Box cb = box_of(cells[k]);
    const float centre = (cb.t + cb.b) / 2;
    if (!lines.empty() && lines.back().first.t <= centre && centre <= lines.back().first.b) {
      lines.back().first = unite(lines.back().first, cb);
      lines.back().second.push_back(k);
    } else {
      lines.push_back({cb, {k}});
    }
  }
  std::vector<TextLine> out;
  for (auto& [box, members] : lines) {
    std::stable_sort(members.begin(), members.end(),
                     [&](size_t a, size_t b) { return total_key(cells[a].left) < total_key(cells[b].left); });
    std::string text;
    for (size_t k : members) {
      if (!text.empty()) text += ' ';
      text += base::trim_unicode_space(cells[k].text);
    }
    out.push_back({box, std::move(text)});
  }
  return out;
}

Box union_of(const std::vector<TextLine>& lines) {
  Box u = lines.front().box;
  for (const auto& l : lines) u = unite(u, l.box);
  return u;
}

struct Contained {
  size_t index;
  std::vector<TextLine> lines;
  Box box;
};

struct Piece {
  bool contained = false;
  size_t position = 0;  // in the contained list
  TextLine first, last;
  std::string label;
  Box box;
};

std::string_view first_word(std::string_view s) {
  s = base::trim_unicode_space_start(s);
  size_t end = 0;
  while (end < s.size()) {
    auto d = base::utf8::decode(s, end);
    if (d.valid && base::is_unicode_space(d.code_point)) break;
    end += d.length ? d.length : 1;
  }
  return s.substr(0, end);
}

bool ends_sentence(std::string_view s) {
  return !s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?' || s.back() == ':' || s.back() == ';');
}

// Whether a narrow contained cluster reads as the short last line of the paragraph above it.
bool accepted(const Contained& m, const std::vector<Contained>& all, const std::vector<TextLine>& own, float L,
              float Wd) {
  // A box at least half the common width passes at once: with Wd 400, 200 is enough, while 199 has
  // to meet the conditions below.
  if (!(0.5f * Wd > width(m.box))) return true;
  if (m.lines.size() != 1) return false;
  const float h = std::max(height(m.lines[0].box), 1.0f);
  if (!(m.box.l - L < 2 * h)) return false;
  bool under_full_line = false;
  for (const auto& c : own) {
    const float gap = m.box.t - c.box.b;
    // The line above must end close to this box, start near the left edge and fill three quarters
    // of the width. The distances scale with h, the candidate's own line height.
    if (-0.25f * h < gap && gap < 1.5f * h && c.box.l - L < 2 * h && width(c.box) >= 0.75f * Wd) under_full_line = true;
  }
  if (!under_full_line) return false;
  for (const auto& k : all)
    if (&k != &m && k.box.t < m.box.b && m.box.t < k.box.b) return false;
  return true;
}

// Phase 1: "text" boxes around other clusters become their paragraphs.
void dissolve_containers(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  const auto assigned = assign_cells_to_clusters(clusters, cells);
  const size_t N = clusters.size();
  assert(assigned.size() == N && "aligned");
  std::vector<bool> consumed(N);
  // Growths and additions are held back until the loop ends, so the assigned indexes and the
  // reference W stay valid and each container is judged by the boxes on entry.
  std::vector<std::pair<size_t, Box>> growths;
  std::vector<LayoutCluster> additions;
  for (size_t w = 0; w < N; ++w) {
    const LayoutCluster& W = clusters[w];
    if (W.label != "text" || W.confidence == 0 || consumed[w] || assigned[w].empty()) continue;
    std::vector<Contained> inside;
    for (size_t i = 0; i < N; ++i) {
      const LayoutCluster& c = clusters[i];
      if (i == w || consumed[i] || c.label == "picture" || structural(c.label) || assigned[i].empty()) continue;
      // The share is of the inner box, and the floor of 1 keeps a box without area from dividing
      // by zero.
      if (!(inter_area(box_of(c), box_of(W)) / std::max(area(box_of(c)), 1.0f) > 0.8f)) continue;
      auto lines = build_lines(assigned[i], cells);
      assert(!lines.empty() && "lines");
      Box u = union_of(lines);
      inside.push_back({i, std::move(lines), u});
    }
    if (inside.empty()) continue;
    const auto own = build_lines(assigned[w], cells);
    assert(!own.empty() && "lines");
    float L = own.front().box.l, R = own.front().box.r;
    for (const auto& l : own) L = nmin(L, l.box.l), R = nmax(R, l.box.r);
    for (const auto& m : inside) L = nmin(L, m.box.l), R = nmax(R, m.box.r);
    const float Wd = std::max(R - L, 1.0f);
    if (!std::all_of(inside.begin(), inside.end(), [&](const Contained& m) { return accepted(m, inside, own, L, Wd); }))
      continue;
    // An own line whose centre falls beside a contained box shares its band, and sorting pieces by
    // top could not put the two in reading order.
    bool side_by_side = false;
    for (const auto& l : own) {
      const float centre = (l.box.t + l.box.b) / 2;
      for (const auto& m : inside)
        if (m.box.t < centre && centre < m.box.b) side_by_side = true;
    }
    if (side_by_side) continue;

    std::vector<Piece> pieces;
    for (size_t k = 0; k < inside.size(); ++k)
      pieces.push_back(
          {true, k, inside[k].lines.front(), inside[k].lines.back(), clusters[inside[k].index].label, inside[k].box});
    // Own lines form a run until a contained box starts between two of them: with lines at 10, 22
    // and 60 and a box at 36, one run holds 10 and 22, the next 60. The sort by top then places
    // the box between them.
    Piece run{false, 0, own.front(), own.front(), "text", own.front().box};
    for (size_t k = 1; k < own.size(); ++k) {
      const TextLine& line = own[k];
      bool cut = false;
      for (const auto& m : inside)
        if (m.box.t >= run.last.box.t && m.box.t < line.box.t) cut = true;
      if (cut) {
        pieces.push_back(run);
        run = {false, 0, line, line, "text", line.box};
      } else {
        run.box = unite(run.box, line.box);
        run.last = line;
      }
    }
    pieces.push_back(run);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return total_key(a.box.t) < total_key(b.box.t); });

    std::vector<std::vector<const Piece*>> groups;
    for (size_t k = 0; k < pieces.size(); ++k) {
      const Piece& p = pieces[k];
      bool joins = false;
      if (k > 0) {
        const Piece& q = pieces[k - 1];
        const TextLine& qL = q.last;
        const float h = std::max(height(qL.box), 1.0f);
        // Estimates the room the next piece's first word and a space need, from the average
        // character width of its line: 300 wide with 60 characters and a 5-letter word gives 300 *
        // 6 / 60 = 30.
        const float word_room = width(p.first.box) * float(char_count(first_word(p.first.text)) + 1) /
                                float(std::max<size_t>(char_count(p.first.text), 1));
        // Text reads on when the upper line fills the width or had no room left for the next word,
        // and neither a sentence end nor a wide gap divides the two. A line that stopped early
        // despite having room ended its paragraph.
        joins = qL.box.l - L < 2 * h && (width(qL.box) >= 0.75f * Wd || qL.box.r + word_room > R) &&
                q.label == "text" && p.label == "text" && p.box.t - qL.box.b < 1.5f * h && !ends_sentence(qL.text);
      }
      if (joins)
        groups.back().push_back(&p);
      else
        groups.push_back({&p});
    }
    consumed[w] = true;
    // Each group becomes one cluster. Its first contained cluster lives on with a grown box and
    // the others are consumed; a group of own lines alone becomes a new cluster with the
    // container's label and confidence.
    for (const auto& g : groups) {
      assert(!g.empty() && "group");
      Box G = g.front()->box;
      for (const Piece* p : g) G = unite(G, p->box);
      bool grown = false;
      for (const Piece* p : g) {
        if (!p->contained) continue;
        const size_t idx = inside[p->position].index;
        if (!grown) {
          growths.push_back({idx, G});
          grown = true;
        } else {
          consumed[idx] = true;
        }
      }
      if (!grown) additions.push_back({W.label, W.confidence, G.l, G.t, G.r, G.b});
    }
  }
  if (std::none_of(consumed.begin(), consumed.end(), [](bool b) { return b; })) return;
  // Growth has to come before the moves below, which take the clusters out of these positions.
  for (const auto& [idx, G] : growths) set_box(clusters[idx], unite(box_of(clusters[idx]), G));
  std::vector<LayoutCluster> out;
  for (size_t i = 0; i < N; ++i)
    if (!consumed[i]) out.push_back(std::move(clusters[i]));
  out.insert(out.end(), additions.begin(), additions.end());
  clusters = std::move(out);
}

bool keeps_own_box(const std::string& label) { return label == "picture" || structural(label); }

// Phase 2: clusters fitted to their cells, empty ones dropped, text made for loose cells folded
// into the model cluster it lies in.
void fit_to_cells(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  // The boxes as they were on entry, kept in step with clusters through drops and folds, because
  // fitting overwrites the boxes themselves.
  std::vector<Box> entry;
  for (const auto& c : clusters) entry.push_back(box_of(c));
  // Dropping or folding a cluster can change where a cell is assigned, so the assignment is made
  // anew, three times at most, ending early once nothing was dropped or folded.
  for (int pass = 0; pass < 3; ++pass) {
    const auto assigned = assign_cells_to_clusters(clusters, cells);
    assert(assigned.size() == clusters.size() && "aligned");
    std::vector<LayoutCluster> kept;
    std::vector<Box> kept_entry;
    for (size_t i = 0; i < clusters.size(); ++i) {
      LayoutCluster c = clusters[i];
      if (!keeps_own_box(c.label)) {
        if (!assigned[i].empty()) {
          Box u = box_of(cells[assigned[i].front()]);
          for (size_t k : assigned[i]) u = unite(u, box_of(cells[k]));
          set_box(c, u);
        } else if (c.label != "formula") {
          continue;
        }
      }
      kept.push_back(std::move(c));
      kept_entry.push_back(entry[i]);
    }
    bool changed = kept.size() != clusters.size();
    std::vector<bool> folded(kept.size());
    for (size_t a = 0; a < kept.size(); ++a) {
      if (!(kept[a].confidence == 0) || kept[a].label != "text") continue;
      const Box A = box_of(kept[a]);
      const float own = std::max(area(A), 1.0f);
      std::optional<size_t> host;
      float best = 0;
      for (size_t b = 0; b < kept.size(); ++b) {
        const LayoutCluster& B = kept[b];
        if (b == a || folded[b] || B.confidence == 0 || B.label == "picture" || structural(B.label)) continue;
        const Box& E = kept_entry[b];
        // The host's box on entry must at least touch the loose text, so a box that grew over it
        // by fitting or folding does not qualify on that alone.
        if (!(nmax(E.l, A.l) <= nmin(E.r, A.r) && nmax(E.t, A.t) <= nmin(E.b, A.b))) continue;
        const float share = inter_area(box_of(B), A) / own;
        if (share > 0.8f && (!host || share > best)) host = b, best = share;
      }
      if (!host) continue;
      // The host grows at once, so later loose text in this pass is measured against the larger
      // box.
      set_box(kept[*host], unite(box_of(kept[*host]), A));
      folded[a] = true;
      changed = true;
    }
    clusters.clear();
    entry.clear();
    for (size_t k = 0; k < kept.size(); ++k)
      if (!folded[k]) clusters.push_back(std::move(kept[k])), entry.push_back(kept_entry[k]);
    if (!changed) break;
  }
}

}  // namespace

void refine_clusters_with_cells(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  // Without readable text the boxes stay as predicted: with no cells at all, fitting would drop
  // all clusters except formulas, pictures and structural ones.
  if (std::none_of(cells.begin(), cells.end(), [](const TextCell& c) { return base::has_non_space(c.text); })) return;
  dissolve_containers(clusters, cells);
  fit_to_cells(clusters, cells);
}

}  // namespace vellith::pdf::assembly
