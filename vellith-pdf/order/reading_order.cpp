/*
 * Turns a page's item boxes into a reading order by building a graph of what is read before what
 * and walking it depth first. order_page_items splits the items into headers, body and footers,
 * flips their boxes to y upwards and hands each non-empty group to order_group. That function
 * links row neighbours, builds the above/below links, widens the boxes, links them again and walks
 * the result. Elements are addressed by their index in the Group until the last step turns them
 * into input indices.
 */
#include "vellith-pdf/order/reading_order.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vellith::pdf::order {

namespace {

constexpr float kEps = 0.001f;

bool x_overlap(const FlipBox& a, const FlipBox& b) { return a.x0 < b.x1 && b.x0 < a.x1; }
bool above(const FlipBox& a, const FlipBox& b) { return a.y0 + kEps > b.y1; }
// Left before right when the boxes share no x range, otherwise the higher lower edge first. This
// can run in a circle: with A at x 0..10, y0 0, B at 5..15, y0 50 and C at 12..20, y0 100, A
// precedes C, C precedes B and B precedes A, so std::sort must not be given it.
bool plain_precedes(const FlipBox& a, const FlipBox& b) {
  if (a.x0 >= b.x1 || b.x0 >= a.x1) return a.x0 < b.x0;
  return a.y0 > b.y0;
}

// The predicates here are not strict orders, so the result depends on the procedure: a leading
// run (reversed when descending), then binary insertion of the rest.
template <typename P>
void run_and_insert(std::vector<size_t>& v, P&& pred) {
  const size_t n = v.size();
  if (n < 2) return;
  size_t r = 2;
  if (pred(v[1], v[0])) {
    while (r < n && pred(v[r], v[r - 1])) ++r;
    std::reverse(v.begin(), v.begin() + static_cast<ptrdiff_t>(r));
  } else {
    while (r < n && !pred(v[r], v[r - 1])) ++r;
  }
  for (size_t i = r; i < n; ++i) {
    size_t x = v[i], lo = 0, hi = i;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (pred(x, v[mid]))
        hi = mid;
      else
        lo = mid + 1;
    }
    std::move_backward(v.begin() + static_cast<ptrdiff_t>(lo), v.begin() + static_cast<ptrdiff_t>(i),
                       v.begin() + static_cast<ptrdiff_t>(i) + 1);
    v[lo] = x;
  }
}

// One group as parallel arrays: index e means the same element in box, rank, block, separator and
// item, so a push to one needs a push to all five. Horizontal rules are elements too; vertical
// ones stay apart in `verticals`. order_group fills `right` and `left`.
struct Group {
  std::vector<FlipBox> box;
  std::vector<uint64_t> rank;
  std::vector<bool> block, separator;
  std::vector<size_t> item;  // the input index of each item element
  std::vector<OrderSeparator> verticals;
  std::vector<std::optional<size_t>> right, left;
};

// up[e] holds what is to be read before e, down[e] what follows it; a link is entered on both
// sides.
struct Links {
  std::vector<std::vector<size_t>> up, down;
};

void push_unique(std::vector<size_t>& v, size_t x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

Links build_order_links(const Group& g, std::span<const FlipBox> boxes, float W, float H) {
  const size_t m = boxes.size();
  Links k{std::vector<std::vector<size_t>>(m), std::vector<std::vector<size_t>>(m)};
  for (size_t j = 0; j < m; ++j) {
    if (auto i = g.left[j]) {
      push_unique(k.down[*i], j);
      push_unique(k.up[j], *i);
    }
    for (size_t i = 0; i < m; ++i) {
      if (i == j || !above(boxes[i], boxes[j]) || !x_overlap(boxes[i], boxes[j])) continue;
      bool blocked = false;
      for (size_t w = 0; w < m && !blocked; ++w) {
        if (w == i || w == j || !above(boxes[i], boxes[w]) || !above(boxes[w], boxes[j])) continue;
        // An element between i and j in height blocks the link if it shares x with either. Where
        // one of the two is a rule, only the item's x range counts, or a page-wide rule would let
        // another column's element cut the link.
        if (g.separator[i] == g.separator[j])
          blocked = x_overlap(boxes[w], boxes[i]) || x_overlap(boxes[w], boxes[j]);
        else
          blocked = x_overlap(boxes[w], g.separator[i] ? boxes[j] : boxes[i]);
      }
      if (blocked) continue;
      // j is hung below the last item of i's row, so the whole row is read first; the step count
      // bounds the walk should the links ever form a ring.
      size_t d = i;
      for (size_t steps = 0; g.right[d] && steps < m; ++steps) d = *g.right[d];
      k.down[d].push_back(j);
      k.up[j].push_back(d);
    }
  }
  // A paragraph that goes on in the next item just below it, sharing its left edge, even when
  // the two overlap a little.
  for (size_t p = 0; p < m; ++p) {
    // kNoRank has to be ruled out here, as kNoRank + 1 wraps to 0 and would match an item of rank
    // 0.
    if (g.block[p] || g.separator[p] || g.rank[p] == kNoRank) continue;
    std::optional<size_t> q;
    for (size_t e = 0; e < m; ++e)
      if (!g.separator[e] && g.rank[e] == g.rank[p] + 1) {
        q = e;
        break;
      }
    if (!q || g.block[*q]) continue;
    const FlipBox &a = boxes[p], &b = boxes[*q];
    // On a 612 x 792 page the left edges may differ by less than 6.12 and the next item may reach
    // up to 1.98 into this one. above() turns down overlaps beyond kEps, so the loop before made
    // no such link.
    if (std::fabs(a.x0 - b.x0) < 0.01f * W && a.y0 < b.y1 && b.y1 <= a.y0 + 0.0025f * H && b.y1 < a.y1 && b.y0 < a.y0) {
      if (std::find(k.down[p].begin(), k.down[p].end(), *q) == k.down[p].end()) {
        k.down[p].push_back(*q);
        k.up[*q].push_back(p);
      }
    }
  }
  return k;
}

bool connected(std::span<const FlipBox> boxes, size_t a, size_t b) {
  const FlipBox &A = boxes[a], &B = boxes[b];
  if (!(B.x0 >= A.x1 || A.x0 >= B.x1) || !above(A, B)) return false;
  for (size_t w = 0; w < boxes.size(); ++w) {
    if (w == a || w == b) continue;
    const FlipBox& Wb = boxes[w];
    if (A.y0 + kEps > Wb.y1 && Wb.y0 + kEps > B.y1 && Wb.x1 > A.x0 && Wb.x1 > B.x0 && Wb.x0 < A.x1 && Wb.x0 < B.x1)
      return true;
  }
  return false;
}

// Widens an element towards its only neighbour above and below (so that a narrow line joins
// the column it belongs to), within 15% of the page width, up to vertical rules, and only where
// nothing else stands.
std::vector<FlipBox> widen(const Group& g, const Links& k, float W) {
  const auto& box = g.box;
  std::vector<FlipBox> out = box;
  const size_t m = box.size();
  auto clamp = [&](const FlipBox& e, float& L, float& R) {
    for (const auto& s : g.verticals) {
      if (!(e.y0 < s.y1 && s.y0 < e.y1)) continue;
      if (e.x1 <= s.x0 && s.x0 < R) R = s.x0;
      if (L < s.x0 && s.x0 <= e.x0) L = s.x0;
    }
  };
  for (size_t e = 0; e < m; ++e) {
    if (g.separator[e]) continue;
    const FlipBox& b = box[e];
    float L = b.x0, R = b.x1;
    if (k.up[e].size() == 1) {
      size_t a = k.up[e][0];
      if (!g.separator[a] && k.down[a].size() == 1 && k.down[a][0] == e) {
        float L1 = std::fmin(L, box[a].x0), R1 = std::fmax(R, box[a].x1);
        clamp(b, L1, R1);
        // With a width of 600 the limit is 90: a line at 50..200 below a paragraph at 50..280 may
        // grow by 80, but one at 50..320 leaves it as it was, and the neighbour below is not
        // tried.
        if (b.x0 - L1 > 0.15f * W || R1 - b.x1 > 0.15f * W) continue;
        L = L1, R = R1;
      }
    }
    if (k.down[e].size() == 1) {
      size_t d = k.down[e][0];
      if (!g.separator[d] && k.up[d].size() == 1 && k.up[d][0] == e) {
        float L2 = std::fmin(L, box[d].x0), R2 = std::fmax(R, box[d].x1);
        clamp(b, L2, R2);
        if (L - L2 > 0.15f * W || R2 - R > 0.15f * W) continue;
        L = L2, R = R2;
      }
    }
    bool room = true;
    for (size_t w = 0; w < m && room; ++w)
      if (w != e && L < box[w].x1 && box[w].x0 < R && b.y0 < box[w].y1 && box[w].y0 < b.y1) room = false;
    if (room) out[e] = {L, b.y0, R, b.y1};
  }
  return out;
}

std::vector<size_t> order_group(Group& g, float W, float H) {
  const size_t m = g.box.size();
  if (m == 0) return {};
  g.right.assign(m, std::nullopt);
  g.left.assign(m, std::nullopt);
  for (size_t l = 0; l < m; ++l) {
    if (g.separator[l] || g.rank[l] == kNoRank) continue;
    for (size_t r = 0; r < m; ++r) {
      if (g.separator[r] || g.rank[r] != g.rank[l] + 1) continue;
      const FlipBox &a = g.box[l], &b = g.box[r];
      if (!(b.x0 > a.x1 + kEps) || !(b.y0 < a.y1 && a.y0 < b.y1)) continue;
      float joint = std::fmax(a.y1, b.y1) - std::fmin(a.y0, b.y0);
      // The shared height must exceed 80% of the joint height: 100..112 beside 101..113 gives
      // 11/13 = 0.85 and passes, a shift of 2 gives 10/14 = 0.71 and fails.
      if (!((std::fmin(a.y1, b.y1) - std::fmax(a.y0, b.y0)) / joint > 0.8f)) continue;
      bool cut = false;
      for (const auto& s : g.verticals)
        if (std::fmin(a.x1, b.x1) <= s.x0 && s.x0 <= std::fmax(a.x0, b.x0) && s.y0 < std::fmin(a.y1, b.y1) &&
            s.y1 > std::fmax(a.y0, b.y0))
          cut = true;
      for (size_t w = 0; w < m && !cut; ++w) {
        if (w == l || w == r || g.separator[w]) continue;
        const FlipBox& c = g.box[w];
        if (c.x1 > a.x1 && c.x0 < b.x0 && c.y1 > std::fmax(a.y0, b.y0) && c.y0 < std::fmin(a.y1, b.y1)) cut = true;
      }
      if (cut) continue;
      g.right[l] = r;
      g.left[r] = l;
    }
  }
  Links first = build_order_links(g, g.box, W, H);
  // The first links only serve to find sole neighbours for the widening; the links walked later
  // come from the widened boxes, while heads and lists are sorted by the real ones.
  std::vector<FlipBox> wide = widen(g, first, W);
  Links k = build_order_links(g, wide, W, H);

  std::span<const FlipBox> boxes = g.box;
  std::vector<size_t> heads;
  for (size_t e = 0; e < m; ++e)
    if (k.up[e].empty()) heads.push_back(e);
  run_and_insert(heads, [&](size_t a, size_t b) {
    if (connected(boxes, a, b)) return true;
    if (connected(boxes, b, a)) return false;
    return plain_precedes(boxes[a], boxes[b]);
  });
  // The walk takes the first unread entry of a list, so this sort decides which column is read
  // first.
  for (auto& l : k.up) sort_by_position(l, boxes);
  for (auto& l : k.down) sort_by_position(l, boxes);

  std::vector<bool> visited(m);
  std::vector<size_t> order;
  std::vector<std::pair<size_t, size_t>> stack;
  std::vector<size_t> path;
  for (size_t h : heads) {
    if (visited[h]) continue;
    order.push_back(h);
    visited[h] = true;
    stack.assign(1, {h, 0});
    while (!stack.empty()) {
      auto& [x, p] = stack.back();
      if (p >= k.down[x].size()) {
        stack.pop_back();
        continue;
      }
      // Anything unread above the child comes first: the column it continues from.
      size_t cur = k.down[x][p];
      path.assign(1, cur);
      for (;;) {
        std::optional<size_t> next;
        for (size_t u : k.up[cur])
          if (!visited[u] && std::find(path.begin(), path.end(), u) == path.end()) {
            next = u;
            break;
          }
        if (!next) break;
        path.push_back(*next);
        cur = *next;
      }
      if (visited[cur]) {
        ++p;
        continue;
      }
      order.push_back(cur);
      visited[cur] = true;
      // p has to move before the push: it refers into `stack`, which push_back may reallocate. The
      // child is passed over even when cur is an element above it, since cur's down links lead
      // back to it.
      ++p;
      stack.push_back({cur, 0});
    }
  }
  // Elements in a cycle of links may have no head above them and stay unread; appending them keeps
  // the result a full permutation.
  if (order.size() < m) {
    std::vector<size_t> rest;
    for (size_t e = 0; e < m; ++e)
      if (!visited[e]) rest.push_back(e);
    sort_by_position(rest, boxes);
    order.insert(order.end(), rest.begin(), rest.end());
  }
  std::vector<size_t> out;
  for (size_t e : order)
    if (!g.separator[e]) out.push_back(g.item[e]);
  return out;
}

}  // namespace

bool horizontally_connected(std::span<const FlipBox> boxes, size_t a, size_t b) { return connected(boxes, a, b); }

void sort_by_position(std::vector<size_t>& list, std::span<const FlipBox> boxes) {
  run_and_insert(list, [&](size_t a, size_t b) { return plain_precedes(boxes[a], boxes[b]); });
}

std::vector<size_t> order_page_items(std::span<const OrderItem> items, float W, float H,
                                     std::span<const OrderSeparator> separators) {
  const size_t n = items.size();
  std::vector<size_t> out;
  out.reserve(n);
  for (int which = 0; which < 3; ++which) {
    Group g;
    for (size_t i = 0; i < n; ++i) {
      const OrderItem& it = items[i];
      int grp = it.is_page_header ? 0 : it.is_page_footer ? 2 : 1;
      if (grp != which) continue;
      const ItemBox& b = it.box;
      // y is mirrored, so the edges swap roles: on a page 792 high, top 72 and bottom 100 become
      // y1 720 and y0 692.
      g.box.push_back({b.left, H - b.bottom, b.right, H - b.top});
      g.rank.push_back(it.text_order_rank);
      g.block.push_back(it.is_block);
      g.separator.push_back(false);
      g.item.push_back(i);
    }
    if (g.box.empty()) continue;
    // Rules only matter to the body. SIZE_MAX marks an element with no input item, which
    // order_group drops by its separator flag.
    if (which == 1) {
      for (const auto& s : separators) {
        if (s.horizontal) {
          g.box.push_back({s.x0, s.y0, s.x1, s.y1});
          g.rank.push_back(kNoRank);
          g.block.push_back(false);
          g.separator.push_back(true);
          g.item.push_back(SIZE_MAX);
        } else {
          g.verticals.push_back(s);
        }
      }
    }
    auto part = order_group(g, W, H);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace vellith::pdf::order
