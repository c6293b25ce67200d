/*
 * Turns text cells that the existing clusters leave uncovered into line clusters in three passes.
 * Uncovered cells are first gathered and sorted by top and then left, next put into a placing
 * order in which a raised mark comes right after its word, and then merged from neighbour to
 * neighbour. The merge compares a cell with the last made cluster alone, so the placing order
 * decides what can join. Coverage is judged against the clusters as they came in, because new ones
 * are appended at the very end.
 */
#include "vellith-pdf/assembly/uncovered.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::assembly {

namespace {

// Maps a float to an integer that sorts the same way. Negative floats have their lower 31 bits
// flipped, since their raw bits grow as the value falls. NaN gets a fixed place too, which keeps
// the sort's comparison consistent where a plain float < would not.
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}
float nmin(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float nmax(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
// Negative extents count as 0; otherwise two boxes apart on both axes would multiply two negatives
// into a positive overlap.
float area(float l, float t, float r, float b) {
  float w = r - l, h = b - t;
  return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}
float cell_top(const TextCell& c) { return nmin(c.top, c.bottom); }
float cell_bottom(const TextCell& c) { return nmax(c.top, c.bottom); }
float cell_height(const TextCell& c) { return std::fabs(c.bottom - c.top); }

bool mark_character(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  static constexpr char32_t kMarks[] = {U'*',      U'\u2020', U'\u2021', U'\u00A7', U'\u00B6', U'#',
                                        U',',      U'\u2070', U'\u00B9', U'\u00B2', U'\u00B3', U'\u2074',
                                        U'\u2075', U'\u2076', U'\u2077', U'\u2078', U'\u2079'};
  return std::find(std::begin(kMarks), std::end(kMarks), c) != std::end(kMarks);
}

}  // namespace

bool is_uncovered_cell(const TextCell& cell, std::span<const LayoutCluster> clusters) {
  if (base::trim_unicode_space(cell.text).empty()) return false;
  // The floor of 1 avoids dividing by zero for flat cells.
  const float own = std::fmax(area(cell.left, cell.top, cell.right, cell.bottom), 1.0f);
  for (const auto& c : clusters) {
    if (c.label == "picture" || is_region_label(c.label)) continue;
    float inter =
        area(nmax(cell.left, c.left), nmax(cell.top, c.top), nmin(cell.right, c.right), nmin(cell.bottom, c.bottom));
    // Overlap is tested per cluster and not summed: for a 50 x 10 cell, 120 of 500 (0.24) covers
    // it, but two clusters with 75 each (0.15) do not.
    if (inter / own > 0.2f) return false;
  }
  return true;
}

bool is_attached_mark(const TextCell& mark, const TextCell& anchor) {
  std::string_view m = base::trim_unicode_space(mark.text);
  std::vector<char32_t> chars;
  for (size_t at = 0; at < m.size();) {
    auto d = base::utf8::decode(m, at);
    if (!d.valid) return false;
    chars.push_back(d.code_point);
    at += d.length;
  }
  if (chars.empty() || chars.size() > 16) return false;
  // A comma may separate marks, as in "1,2", but commas alone are ordinary punctuation.
  bool by_chars = std::all_of(chars.begin(), chars.end(), mark_character) &&
                  !std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c == U','; });
  bool bracketed = (chars.front() == U'[' && chars.back() == U']') || (chars.front() == U'(' && chars.back() == U')');
  if (!by_chars && !bracketed) return false;
  const float sh = std::fmax(cell_height(mark), 1.0f), ah = std::fmax(cell_height(anchor), 1.0f);
  // With an anchor 10 high, the mark may be up to 8 high. The negated comparisons here and below
  // also turn NaN into a rejection.
  if (!(0.8f * ah >= sh)) return false;
  if (!(nmin(cell_bottom(mark), cell_bottom(anchor)) - nmax(cell_top(mark), cell_top(anchor)) >= 0.5f * sh))
    return false;
  // For the same anchor ending at x = 100, the mark must start between 95 and 110.
  return mark.left >= anchor.right - 0.5f * ah && mark.left <= anchor.right + ah;
}

void add_uncovered_cell_clusters(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  std::vector<const TextCell*> open;
  for (const auto& c : cells)
    if (is_uncovered_cell(c, clusters)) open.push_back(&c);
  if (open.empty()) return;
  // A raised mark usually has a smaller top than its word and so sorts before it, which is why the
  // loop below has to hold marks back.
  std::stable_sort(open.begin(), open.end(), [](const TextCell* a, const TextCell* b) {
    if (total_key(a->top) != total_key(b->top)) return total_key(a->top) < total_key(b->top);
    return total_key(a->left) < total_key(b->left);
  });
  // Marks wait until the word they belong to has been placed, then follow it.
  std::vector<const TextCell*> held;
  std::vector<std::pair<const TextCell*, bool>> placed;
  for (size_t k = 0; k < open.size(); ++k) {
    const TextCell* u = open[k];
    for (auto it = held.begin(); it != held.end();) {
      // Tops only grow from here on, so a mark that ends above this cell can no longer meet its
      // word and is placed as an ordinary cell.
      if (u->top >= cell_bottom(**it)) {
        placed.push_back({*it, false});
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    bool waits = false;
    // The sort by top lets the search stop at the first cell that starts below this one.
    for (size_t n = k + 1; n < open.size() && open[n]->top < cell_bottom(*u); ++n)
      if (is_attached_mark(*u, *open[n])) {
        waits = true;
        break;
      }
    if (waits) {
      held.push_back(u);
      continue;
    }
    placed.push_back({u, false});
    for (auto it = held.begin(); it != held.end();) {
      if (is_attached_mark(**it, *u)) {
        placed.push_back({*it, true});
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Marks can still be held here, for instance when their anchor was itself held and so did not
  // collect them.
  for (const TextCell* h : held) placed.push_back({h, false});
  std::vector<LayoutCluster> made;
  for (const auto& [u, attached] : placed) {
    float h = std::fmax(cell_height(*u), 1.0f);
    if (!made.empty()) {
      LayoutCluster& L = made.back();
      const float Lh = std::fmax(std::fabs(L.bottom - L.top), 1.0f);
      // A mark is measured by the height of its line: 6 high after a word 10 high, its top may be
      // off by just under 5 instead of 3.
      if (attached) h = std::fmax(h, std::fabs(L.bottom - L.top));
      // For heights of 10, a cell joins if it starts at most 10 past the cluster's right edge, no
      // more than 10 before its left edge, and with tops less than 5 apart. The factor of 4 keeps
      // very unequal heights separate.
      if (u->left <= L.right + h && h <= 4 * Lh && std::fabs(L.top - u->top) < 0.5f * h && u->left >= L.left - h &&
          Lh <= 4 * h) {
        L.left = nmin(L.left, u->left), L.top = nmin(L.top, u->top);
        L.right = nmax(L.right, u->right), L.bottom = nmax(L.bottom, u->bottom);
        continue;
      }
    }
    made.push_back({"text", 0.0f, u->left, u->top, u->right, u->bottom});
  }
  clusters.insert(clusters.end(), made.begin(), made.end());
}

}  // namespace vellith::pdf::assembly
