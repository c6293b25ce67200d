/*
 * Works out which clusters caption a page's floats and which are mere language tags of code
 * blocks, from labels, text and box geometry. Neighbours come from the order of the cluster list
 * with forms, key-value regions, headers and footers skipped, so the list has to be in reading
 * order beforehand. Relabelling has to come before matching, since matching looks only at clusters
 * already labelled "caption". Flags and pairings are positions in the cluster list and go stale if
 * it is reordered.
 */
#include "vellith-pdf/assembly/captions.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::assembly {

namespace {

// Maps a float to an integer whose signed order is a total order: negatives get their lower 31
// bits flipped, so -2 sorts below -1 and -0 just below +0. NaN gets a fixed place too, which keeps
// the sort comparator below valid where a plain < on floats would not.
int32_t total_key(float f) {
  auto i = std::bit_cast<int32_t>(f);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

bool starts_like_float_label(std::string_view s) {
  s = base::trim_unicode_space_start(s);
  size_t prefix = 0;
  for (std::string_view p : {"Table", "Figure", "Fig.", "Listing"})
    if (s.starts_with(p)) {
      prefix = p.size();
      break;
    }
  if (prefix == 0) return false;
  std::string_view r = base::trim_unicode_space_start(s.substr(prefix));
  if (r.empty() || r[0] < '0' || r[0] > '9') return false;
  // The number may hold letters and inner dots; trailing dots are then given back so that one can
  // serve as the closing mark. "2a." scans 3 characters, steps back to 2 and finds the dot. "3.2
  // shows" stops at the space and is refused, so a sentence that merely opens with a reference
  // stays text.
  size_t n = 0;
  while (n < r.size() && (r[n] == '.' || std::isalnum(static_cast<unsigned char>(r[n])))) ++n;
  while (n > 1 && r[n - 1] == '.') --n;
  return n < r.size() && (r[n] == '.' || r[n] == ':');
}

// The boxes must share some width and lie wholly above or below one another; boxes that overlap
// vertically are refused, a gap of exactly 25 passes.
bool beside(const LayoutCluster& c, const LayoutCluster& n) {
  if (!is_caption_target_label(n.label)) return false;
  if (!(std::fmin(c.right, n.right) > std::fmax(c.left, n.left))) return false;
  if (c.top >= n.bottom) return c.top - n.bottom <= 25;
  if (n.top >= c.bottom) return n.top - c.bottom <= 25;
  return false;
}

constexpr std::string_view kCodeLanguages[] = {
    "xml",        "html",     "xhtml",      "json",   "jsonc",      "yaml", "yml",        "toml", "ini",    "c#",
    "csharp",     "f#",       "fsharp",     "vb",     "c",          "c++",  "cpp",        "java", "kotlin", "scala",
    "go",         "golang",   "inhouse",    "swift",  "javascript", "js",   "typescript", "ts",   "jsx",    "tsx",
    "python",     "py",       "ruby",       "rb",     "php",        "perl", "lua",        "r",    "dart",   "bash",
    "sh",         "shell",    "powershell", "zsh",    "batch",      "cmd",  "sql",        "tsql", "plsql",  "graphql",
    "dockerfile", "makefile", "css",        "scss",   "sass",       "less", "markdown",   "md",   "tex",    "latex",
    "diff",       "proto",    "razor",      "cshtml", "xaml",       "aspx", "http"};

float gap_distance(const LayoutCluster& c, const LayoutCluster& t) {
  // The joint width less both widths is the gap: 0..10 and 14..20 give 20 - 10 - 6 = 4. Overlap
  // makes it negative, which counts as 0.
  float dx = std::fmax(
      0.0f, (std::fmax(c.right, t.right) - std::fmin(c.left, t.left)) - (c.right - c.left) - (t.right - t.left));
  float dy = std::fmax(
      0.0f, (std::fmax(c.bottom, t.bottom) - std::fmin(c.top, t.top)) - (c.bottom - c.top) - (t.bottom - t.top));
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

bool is_caption_target_label(std::string_view label) {
  return label == "code" || label == "table" || label == "picture" || label == "document_index";
}

std::vector<size_t> body_cluster_indices(std::span<const LayoutCluster> clusters, size_t from, size_t to) {
  std::vector<size_t> out;
  for (size_t i = from; i < to && i < clusters.size(); ++i) {
    const auto& l = clusters[i].label;
    if (l != "form" && l != "key_value_region" && l != "page_header" && l != "page_footer") out.push_back(i);
  }
  return out;
}

void relabel_captions(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  auto body = body_cluster_indices(clusters, 0, clusters.size());
  std::vector<size_t> picked;
  for (size_t k = 0; k < body.size(); ++k) {
    const LayoutCluster& c = clusters[body[k]];
    if (c.label != "text" || !starts_like_float_label(cluster_text(c, cells))) continue;
    if ((k > 0 && beside(c, clusters[body[k - 1]])) || (k + 1 < body.size() && beside(c, clusters[body[k + 1]])))
      picked.push_back(body[k]);
  }
  for (size_t i : picked) clusters[i].label = "caption";
}

void consume_code_labels(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells,
                         std::vector<bool>& consumed) {
  for (size_t i = 0; i < clusters.size() && i < consumed.size(); ++i) {
    const LayoutCluster& t = clusters[i];
    if (t.label == "picture" || t.label == "table" || t.label == "code") continue;
    std::string text = cluster_text(t, cells);
    std::string_view s = base::trim_unicode_space(text);
    if (s.empty() || base::utf8::count_code_points(s) > 12) continue;
    bool space = false;
    base::utf8::for_each_code_point(s, [&](char32_t c, size_t, size_t) { space = space || base::is_unicode_space(c); });
    if (space) continue;
    std::string low(s);
    for (char& ch : low)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (std::find(std::begin(kCodeLanguages), std::end(kCodeLanguages), low) == std::end(kCodeLanguages)) continue;
    // A label 10 high reaches 40 down, one 5 high still 28. The code block may also begin up to 3
    // heights above the label's bottom edge, which covers a label drawn inside the block's box.
    float h = std::fmax(std::fabs(t.bottom - t.top), 1.0f), reach = std::fmax(4 * h, 28.0f);
    for (size_t j = 0; j < clusters.size(); ++j) {
      const LayoutCluster& c = clusters[j];
      if (j == i || c.label != "code") continue;
      float d = c.top - t.bottom;
      if (d > -3 * h && d < reach && std::fmax(std::fmin(t.right, c.right) - std::fmax(t.left, c.left), 0.0f) > 0) {
        consumed[i] = true;
        break;
      }
    }
  }
}

std::vector<std::optional<size_t>> match_captions(std::span<const LayoutCluster> clusters) {
  std::vector<std::optional<size_t>> table(clusters.size());
  auto body = body_cluster_indices(clusters, 0, clusters.size());
  // Parallel lists: the cluster index of each caption and its position within body, from which the
  // walks to its neighbours start.
  std::vector<size_t> captions, caption_pos;
  for (size_t p = 0; p < body.size(); ++p)
    if (clusters[body[p]].label == "caption") captions.push_back(body[p]), caption_pos.push_back(p);
  if (captions.empty()) return table;

  // Candidates: the runs of floats right before and after the caption in reading order.
  std::vector<std::vector<size_t>> cand(clusters.size());
  for (size_t ci = 0; ci < captions.size(); ++ci) {
    size_t c = captions[ci], p = caption_pos[ci];
    struct Cand {
      size_t target;
      float dist;
      int side;
    };
    std::vector<Cand> list;
    // The walk ends at the first cluster that is not a float, so a paragraph or another caption
    // shuts off whatever lies beyond it.
    for (size_t q = p; q-- > 0;) {
      if (!is_caption_target_label(clusters[body[q]].label)) break;
      list.push_back({body[q], gap_distance(clusters[c], clusters[body[q]]), 0});
    }
    for (size_t q = p + 1; q < body.size(); ++q) {
      if (!is_caption_target_label(clusters[body[q]].label)) break;
      list.push_back({body[q], gap_distance(clusters[c], clusters[body[q]]), 1});
    }
    std::stable_sort(list.begin(), list.end(), [](const Cand& a, const Cand& b) {
      if (total_key(a.dist) != total_key(b.dist)) return total_key(a.dist) < total_key(b.dist);
      // At equal distance the float before the caption wins over the one after it.
      return a.side < b.side;
    });
    for (const auto& x : list) cand[c].push_back(x.target);
  }

  // Augmenting paths, one caption at a time: a contested float goes to the caption that has no
  // other choice.
  std::vector<bool> visited(clusters.size());
  for (size_t c : captions) {
    if (cand[c].empty()) continue;
    std::fill(visited.begin(), visited.end(), false);
    // Depth-first search with an explicit stack of (caption, next candidate). Say A can take X or
    // Y and B only X: A takes X first, then B reaches X, goes on to its holder A, and A finds Y
    // free. The path X-B, Y-A is written back, so both are served.
    std::vector<std::pair<size_t, size_t>> stack{{c, 0}}, path;
    while (!stack.empty()) {
      auto& [u, pos] = stack.back();
      size_t at = pos;
      while (at < cand[u].size() && visited[cand[u][at]]) ++at;
      if (at >= cand[u].size()) {
        stack.pop_back();
        // Drops the pairing that led to this caption; the starting caption has none, hence the
        // check.
        if (!path.empty()) path.pop_back();
        continue;
      }
      size_t t = cand[u][at];
      // Must be stored before the push at the end of the loop, which may reallocate the stack and
      // leave u and pos dangling.
      pos = at + 1;
      visited[t] = true;
      path.push_back({t, u});
      if (!table[t]) {
        for (auto [tt, cc] : path) table[tt] = cc;
        break;
      }
      stack.push_back({*table[t], 0});
    }
  }

  // Captions left over: the nearest free float overlapping them across, within a band of their
  // height, past the captions standing right next to them.
  std::vector<bool> named(clusters.size());
  for (const auto& e : table)
    if (e) named[*e] = true;
  for (size_t ci = 0; ci < captions.size(); ++ci) {
    size_t c = captions[ci], p = caption_pos[ci];
    if (named[c]) continue;
    const LayoutCluster& C = clusters[c];
    float h = std::fmax(std::fabs(C.bottom - C.top), 1.0f);
    std::optional<size_t> best;
    float best_g = 0;
    auto consider = [&](size_t t) {
      const LayoutCluster& T = clusters[t];
      if (table[t] || !(std::fmin(C.right, T.right) > std::fmax(C.left, T.left))) return;
      // Vertical gap, negative when the boxes overlap. A caption 10 high accepts gaps between -10
      // and 30, both ends excluded, and the smallest gap wins.
      float g = std::fmax(C.top - T.bottom, T.top - C.bottom);
      if (!(g > -h && g < 3 * h)) return;
      if (!best || total_key(g) < total_key(best_g)) best = t, best_g = g;
    };
    // Unlike the first walk, this one steps over adjacent captions: in the order P1, P2, A, B the
    // caption B can still reach P1 after A has taken P2. Floats already taken are not contested
    // again.
    size_t q = p;
    while (q > 0 && clusters[body[q - 1]].label == "caption") --q;
    for (; q-- > 0;) {
      if (!is_caption_target_label(clusters[body[q]].label)) break;
      consider(body[q]);
    }
    q = p + 1;
    while (q < body.size() && clusters[body[q]].label == "caption") ++q;
    for (; q < body.size(); ++q) {
      if (!is_caption_target_label(clusters[body[q]].label)) break;
      consider(body[q]);
    }
    if (best) {
      table[*best] = c;
      named[c] = true;
    }
  }
  return table;
}

}  // namespace vellith::pdf::assembly
