#include "vellith-pdf/assembly/cluster_cleanup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace vellith::pdf::assembly {

namespace {

constexpr float kEps = std::numeric_limits<float>::epsilon();

float side(float v) { return v > 0 ? v : 0; }
float area(const LayoutCluster& c) { return std::max(side(c.right - c.left) * side(c.bottom - c.top), kEps); }
float overlap(const LayoutCluster& a, const LayoutCluster& b) {
  return side(std::min(a.right, b.right) - std::max(a.left, b.left)) *
         side(std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
}
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

struct Rules {
  float ratio, margin;
  bool text;  // the text-cluster exceptions apply
};

bool beats(const LayoutCluster& o, const LayoutCluster& m, const Rules& rules) {
  const float r = area(m) / area(o);
  if (!(r <= rules.ratio && o.confidence - m.confidence > rules.margin)) return false;
  if (rules.text) {
    if (m.label == "code" && overlap(o, m) / area(o) > 0.8f) return false;
    if (m.label == "list_item" && o.label == "text" && std::fabs(r - 1) < 0.2f) return false;
  }
  return true;
}

size_t keeper(const std::vector<LayoutCluster>& c, const std::vector<size_t>& group, const Rules& rules) {
  std::optional<size_t> cand;
  for (size_t m : group) {
    bool out = false;
    for (size_t o : group)
      if (o != m && beats(c[o], c[m], rules)) out = true;
    if (out) continue;
    if (!cand || (area(c[m]) > area(c[*cand]) && c[*cand].confidence - c[m].confidence <= rules.margin)) cand = m;
  }
  if (cand) return *cand;
  size_t best = group.front();
  for (size_t m : group)
    if (total_key(c[m].confidence) >= total_key(c[best].confidence)) best = m;
  return best;
}

void dedupe(std::vector<LayoutCluster>& c, bool (*member)(const LayoutCluster&), const Rules& rules) {
  std::vector<size_t> members;
  for (size_t i = 0; i < c.size(); ++i)
    if (member(c[i])) members.push_back(i);
  if (members.size() < 2) return;
  std::vector<size_t> parent(members.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](size_t x) {
    size_t r = x;
    while (parent[r] != r) r = parent[r];
    while (parent[x] != r) {
      size_t next = parent[x];
      parent[x] = r;
      x = next;
    }
    return r;
  };
  for (size_t a = 0; a < members.size(); ++a) {
    for (size_t b = a + 1; b < members.size(); ++b) {
      const auto &A = c[members[a]], &B = c[members[b]];
      float I = overlap(A, B), aa = area(A), ab = area(B);
      float uni = std::max(aa + ab - I, kEps);
      if (I / ab > 0.8f || I / aa > 0.8f || I / uni > 0.8f) parent[root(a)] = root(b);
    }
  }
  std::vector<std::vector<size_t>> groups(members.size());
  for (size_t k = 0; k < members.size(); ++k) groups[root(k)].push_back(members[k]);
  std::vector<bool> gone(c.size());
  std::vector<std::pair<size_t, LayoutCluster>> widened;
  for (const auto& g : groups) {
    if (g.size() < 2) continue;
    size_t keep = keeper(c, g, rules);
    LayoutCluster u = c[keep];
    for (size_t m : g) {
      if (m != keep) gone[m] = true;
      u.left = std::min(u.left, c[m].left), u.top = std::min(u.top, c[m].top);
      u.right = std::max(u.right, c[m].right), u.bottom = std::max(u.bottom, c[m].bottom);
    }
    if (rules.text) widened.push_back({keep, u});
  }
  for (auto& [i, u] : widened) c[i] = u;
  size_t k = 0;
  for (size_t i = 0; i < c.size(); ++i)
    if (!gone[i]) c[k++] = std::move(c[i]);
  c.resize(k);
}

bool x_overlap(const LayoutCluster& a, const LayoutCluster& b) {
  return std::min(a.right, b.right) > std::max(a.left, b.left);
}

}  // namespace

void dedupe_picture_clusters(std::vector<LayoutCluster>& clusters) {
  dedupe(clusters, [](const LayoutCluster& c) { return c.label == "picture"; }, {2.0f, 0.3f, false});
}

void dedupe_text_clusters(std::vector<LayoutCluster>& clusters) {
  dedupe(clusters, [](const LayoutCluster& c) { return c.label != "picture" && !is_region_label(c.label); },
         {1.3f, 0.05f, true});
}

void relabel_wide_page_footers(std::vector<LayoutCluster>& c, float page_width) {
  for (size_t f = 0; f < c.size(); ++f) {
    const LayoutCluster& F = c[f];
    if (F.label != "page_footer" || !(F.right - F.left >= 0.4f * page_width)) continue;
    const float h = std::max(F.bottom - F.top, 1.0f), centre = F.top + 0.5f * h;
    std::optional<size_t> header;
    for (size_t k = 0; k < c.size(); ++k) {
      if (k == f || c[k].label != "section_header" || !(c[k].bottom <= centre) || !x_overlap(c[k], F)) continue;
      if (!header || c[k].bottom > c[*header].bottom) header = k;
    }
    if (!header) continue;
    const LayoutCluster& S = c[*header];
    if (F.top - S.bottom > 2.5f * h) continue;
    bool blocked = false;
    for (size_t k = 0; k < c.size() && !blocked; ++k) {
      if (k == f || k == *header || c[k].label == "page_footer" || c[k].label == "page_header") continue;
      if (c[k].top >= S.bottom - 0.5f * h && (x_overlap(c[k], S) || x_overlap(c[k], F))) blocked = true;
    }
    if (!blocked) c[f].label = "text";
  }
}

}  // namespace vellith::pdf::assembly
