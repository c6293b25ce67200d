/*
 * Derives plain per-cluster values from layout clusters and text cells: texts, flags and a rank,
 * each list running parallel to the clusters. Ordinary clusters draw on the cells assigned to
 * them, while containers (regions and pictures) look up cells by geometry, so one cell can count
 * for a container and for a cluster inside it. The separator path runs from assignment through
 * cluster_texts and strip_soft_hyphens to separator_items, which turns the boxes bottom-up. Flags
 * about consumed clusters accept a shorter list and read the absent entries as not consumed.
 */
#include "vellith-pdf/assembly/element_texts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "base/unicode_space.h"

namespace vellith::pdf::assembly {

namespace {

bool is_container(std::string_view label) { return is_region_label(label) || label == "picture"; }

// A negative or NaN side counts as zero. Without this, two boxes apart in both directions would
// give two negative sides and a positive overlap.
float box_area(float l, float t, float r, float b) {
  float w = r - l, h = b - t;
  return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}
template <typename A, typename B>
float overlap(const A& a, const B& b) {
  return box_area(std::fmax(a.left, b.left), std::fmax(a.top, b.top), std::fmin(a.right, b.right),
                  std::fmin(a.bottom, b.bottom));
}

// The IEEE total order of f32 keys, so NaN boxes sort the same way every time.
int32_t total_key(float f) {
  // Positive floats already sort by their bits. Negative ones sort backwards, so their low 31 bits
  // are flipped: -2 becomes 0xBFFFFFFF and -1 becomes 0xC07FFFFF, which puts -2 first as signed
  // integers.
  auto i = std::bit_cast<int32_t>(f);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

}  // namespace

std::vector<std::string> cluster_texts(std::span<const LayoutCluster> clusters,
                                       std::span<const std::vector<size_t>> cell_lists,
                                       std::span<const TextCell> cells) {
  std::vector<std::string> out;
  // The shorter list sets the length of the result, so it may hold fewer texts than there are
  // clusters.
  size_t n = std::min(clusters.size(), cell_lists.size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (is_container(clusters[i].label)) {
      out.push_back(join_cell_texts(cells_in_cluster(clusters[i], cells)));
      continue;
    }
    // Cells join in the order the list gives them; an index past the end of the cells is skipped.
    std::vector<const TextCell*> own;
    for (size_t k : cell_lists[i])
      if (k < cells.size()) own.push_back(&cells[k]);
    out.push_back(join_cell_texts(own));
  }
  return out;
}

std::vector<bool> strip_soft_hyphens(std::vector<std::string>& texts) {
  std::vector<bool> out(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // The soft hyphen U+00AD takes two bytes in UTF-8, hence the cut of two. A text ending in two
    // of them keeps the first.
    if (texts[i].ends_with("\xC2\xAD")) {
      texts[i].resize(texts[i].size() - 2);
      out[i] = true;
    }
  }
  return out;
}

std::vector<bool> continuation_eligible(std::span<const LayoutCluster> clusters, const std::vector<bool>& consumed) {
  std::vector<bool> out(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i)
    out[i] = clusters[i].label == "text" && !(i < consumed.size() && consumed[i]);
  return out;
}

std::vector<bool> continuation_passover(std::span<const LayoutCluster> clusters, const std::vector<bool>& consumed) {
  std::vector<bool> out(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    const auto& l = clusters[i].label;
    // An unconsumed "list_item" is neither passed over here nor eligible in continuation_eligible;
    // a consumed "text" is passed over.
    out[i] = (i < consumed.size() && consumed[i]) || l == "table" || l == "picture" || l == "caption" ||
             l == "footnote" || l == "page_header" || l == "page_footer";
  }
  return out;
}

std::vector<std::string> separator_cluster_texts(std::span<const LayoutCluster> clusters,
                                                 std::span<const TextCell> cells) {
  auto texts = cluster_texts(clusters, assign_cells_to_clusters(clusters, cells), cells);
  strip_soft_hyphens(texts);
  return texts;
}

std::vector<order::SeparatorItem> separator_items(std::span<const LayoutCluster> clusters,
                                                  std::span<const std::string> texts, float H) {
  std::vector<order::SeparatorItem> out;
  for (size_t i = 0; i < clusters.size() && i < texts.size(); ++i) {
    const auto& c = clusters[i];
    // Top and bottom trade places in the flip: with H at 800, a cluster from 88 to 100 becomes 700
    // to 712.
    order::SeparatorItem it{c.left, H - c.bottom, c.right, H - c.top, 0, 0};
    // A block is marked whether or not it has text. The form regions fall through both branches
    // and keep both flags at 0.
    if (c.label == "code" || c.label == "table" || c.label == "picture")
      it.is_block = 1;
    else if (c.label != "form" && c.label != "key_value_region")
      it.has_text = base::has_non_space(texts[i]) ? 1 : 0;
    out.push_back(it);
  }
  return out;
}

std::vector<bool> block_flags(std::span<const LayoutCluster> clusters) {
  std::vector<bool> out(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    const auto& l = clusters[i].label;
    out[i] = l == "code" || l == "picture" || l == "table";
  }
  return out;
}

bool is_page_number_like(const LayoutCluster& cluster, std::span<const TextCell> cells, float page_height) {
  std::string text = cluster_text(cluster, cells);
  std::string_view t = base::trim_unicode_space(text);
  // Only ASCII digits pass, so "12" qualifies while "iv" and "- 12 -" do not.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Written as a negation so that a NaN height is turned down as well.
  if (!(std::fabs(cluster.bottom - cluster.top) < 30)) return false;
  return cluster.top < 0.12f * page_height || cluster.bottom > 0.88f * page_height;
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> nonblank_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  // The bound includes the end itself: after a final line break, one more round sees an empty
  // line, finds no further break and stops.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_unicode_space(line);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

std::vector<uint64_t> cluster_text_order(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells) {
  const size_t n = clusters.size();
  auto assigned = assign_cells_to_clusters(clusters, cells);
  // A cluster without any text keeps the largest key and so ranks behind those that have some.
  std::vector<uint64_t> key(n, UINT64_MAX);
  for (size_t i = 0; i < n; ++i) {
    const auto& c = clusters[i];
    if (!is_container(c.label)) {
      if (!assigned[i].empty()) key[i] = assigned[i].front();
      continue;
    }
    uint64_t direct = UINT64_MAX, nested = UINT64_MAX;
    for (size_t k = 0; k < cells.size(); ++k) {
      const auto& cell = cells[k];
      if (!base::has_non_space(cell.text)) continue;
      // The floor of 1 avoids dividing by zero. It also means a cell with an area of 0.8 or less
      // can never pass the test below.
      float a = std::max(box_area(cell.left, cell.top, cell.right, cell.bottom), 1.0f);
      if (overlap(c, cell) / a > 0.8f) {
        direct = k;
        break;
      }
    }
    // Other containers are skipped, so a container's key never depends on another container's. If
    // its own first cell is 12 and a text cluster inside begins at cell 9, the key is 9.
    for (size_t j = 0; j < n; ++j) {
      const auto& o = clusters[j];
      if (j == i || is_container(o.label) || assigned[j].empty()) continue;
      float a = std::max(box_area(o.left, o.top, o.right, o.bottom), 1.0f);
      if (overlap(c, o) / a > 0.8f) nested = std::min<uint64_t>(nested, assigned[j].front());
    }
    key[i] = std::min(direct, nested);
  }
  std::vector<size_t> pos(n);
  std::iota(pos.begin(), pos.end(), 0);
  // Clusters with equal keys, tops and lefts keep their input order.
  std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
    if (key[a] != key[b]) return key[a] < key[b];
    int32_t ta = total_key(clusters[a].top), tb = total_key(clusters[b].top);
    if (ta != tb) return ta < tb;
    return total_key(clusters[a].left) < total_key(clusters[b].left);
  });
  std::vector<uint64_t> rank(n);
  // Turns the order round into a rank per cluster: positions 2, 0, 1 give ranks 1, 2, 0.
  for (size_t r = 0; r < n; ++r) rank[pos[r]] = r;
  return rank;
}

}  // namespace vellith::pdf::assembly
