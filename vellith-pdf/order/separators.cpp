/*
 * Picks out of a page's drawn lines the ones that may split its reading order. Thin boxes become
 * Candidates clipped to the page, touching collinear ones are merged until the count stops
 * falling, and what is left has to pass survives(), which checks length and the items around it.
 * The merging has to come before the length test, because a rule drawn in short pieces would fail
 * piece by piece.
 */
#include "vellith-pdf/order/separators.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "vellith/env.h"

namespace vellith::pdf::order {

namespace {

// position: y of a horizontal rule, x of a vertical one; start..end its extent.
struct Candidate {
  bool horizontal = false;
  float position = 0, start = 0, end = 0;
};

// The IEEE total order of f32, as an integer key.
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i < 0 ? i ^ INT32_MAX : i;
}

// NaN-ignoring minimum and maximum.
float nmin(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float nmax(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

void add_candidates(std::vector<Candidate>& out, std::span<const FlipBox> boxes, float thickness, float W, float H) {
  for (const auto& b : boxes) {
    float dx = b.x1 - b.x0, dy = b.y1 - b.y0;
    // A filled box at 72..540 by 400..401 becomes a horizontal candidate at position 400.5; a
    // square one is neither kind.
    if (dx > dy && dy <= thickness) {
      float a = nmax(b.x0, 0), e = nmin(b.x1, W);
      if (a < e) out.push_back({true, (b.y0 + b.y1) * 0.5f, a, e});
    } else if (dx <= thickness && dy > dx) {
      float a = nmax(b.y0, 0), e = nmin(b.y1, H);
      if (a < e) out.push_back({false, (b.x0 + b.x1) * 0.5f, a, e});
    }
  }
}

// Collinear pieces that touch (within one unit) become one candidate.
std::vector<Candidate> merge_pass(std::vector<Candidate> list) {
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    if (a.horizontal != b.horizontal) return a.horizontal;
    if (total_key(a.position) != total_key(b.position)) return total_key(a.position) < total_key(b.position);
    return total_key(a.start) < total_key(b.start);
  });
  std::vector<Candidate> out;
  for (const auto& c : list) {
    Candidate* hit = nullptr;
    for (auto& e : out) {
      if (e.horizontal == c.horizontal && std::fabs(e.position - c.position) <= 1 && e.end + 1 >= c.start &&
          c.end + 1 >= e.start) {
        hit = &e;
        break;
      }
    }
    if (!hit) {
      out.push_back(c);
      continue;
    }
    hit->start = std::min(hit->start, c.start);
    hit->end = std::max(hit->end, c.end);
    // The mean is taken pair by pair: positions 100, 100.4 and 100.8 go to 100.2 and then 100.5.
    // Since position and extent shift, entries that did not match before may match in the next
    // pass.
    hit->position = (hit->position + c.position) * 0.5f;
  }
  return out;
}

OrderSeparator as_separator(const Candidate& c) {
  if (c.horizontal) return {c.start, c.position, c.end, c.position, true};
  return {c.position, c.start, c.position, c.end, false};
}

bool survives(const OrderSeparator& s, std::span<const SeparatorItem> items, float W, float H) {
  const float x0 = s.x0, y0 = s.y0, x1 = s.x1, y1 = s.y1;
  // On a 600 x 800 page a horizontal rule needs 48 units and a vertical one 40. The negated >=
  // also rejects NaN lengths.
  if (s.horizontal ? !(x1 - x0 >= 0.08f * W) : !(y1 - y0 >= 0.05f * H)) return false;
  bool before = false, after = false;
  for (const auto& it : items) {
    const bool counts = it.has_text || it.is_block;
    if (!counts) continue;
    if (s.horizontal) {
      bool spans = x1 > it.x0 && it.x1 > x0;
      // A rule that merely touches an item's edge, within 0.001, does not cut it.
      if (it.y0 + 0.001f < y0 && y0 < it.y1 - 0.001f && spans) return false;
      if (spans && it.y0 >= y0) before = true;
      if (spans && it.y1 <= y1) after = true;
    } else {
      bool spans = y1 > it.y0 && it.y1 > y0;
      if (it.x0 + 0.001f < x0 && x0 < it.x1 - 0.001f && spans) return false;
      if (spans && it.x1 <= x0) before = true;
      if (spans && it.x0 >= x1) after = true;
    }
    // Rules wholly inside a block, such as a table's own lines, do not split the page.
    if (it.is_block && it.x0 - 0.001f <= x0 && x1 <= it.x1 + 0.001f && it.y0 - 0.001f <= y0 && y1 <= it.y1 + 0.001f)
      return false;
  }
  // With items on one side only, as above a line with nothing below it, there is nothing to
  // separate.
  return before && after;
}

}  // namespace

std::vector<OrderSeparator> find_order_separators(float W, float H, std::span<const SeparatorItem> items,
                                                  std::span<const FlipBox> line_segments,
                                                  std::span<const FlipBox> path_boxes) {
  std::vector<Candidate> cands;
  // Segments have to run along an axis, give or take 0.001, while a path box may be 3.5 units
  // thick.
  add_candidates(cands, line_segments, 0.001f, W, H);
  add_candidates(cands, path_boxes, 3.5f, W, H);
  if (cands.size() > kMaxSeparatorCandidates) {
    if (debug_enabled())
      std::fputs(fmt::format("reading order: {} separator candidates exceed {}; no separators on this page\n",
                             cands.size(), kMaxSeparatorCandidates)
                     .c_str(),
                 stderr);
    return {};
  }
  // A pass never adds entries, so an unchanged count means that nothing merged and the loop ends.
  for (;;) {
    size_t before = cands.size();
    cands = merge_pass(std::move(cands));
    if (cands.size() == before) break;
  }
  std::vector<OrderSeparator> out;
  for (const auto& c : cands) {
    auto s = as_separator(c);
    if (survives(s, items, W, H)) out.push_back(s);
  }
  return out;
}

bool order_separators_enabled() {
  static const bool on = [] {
    if (!base::env_string("VELLITH_PDF_ORDER_SEPARATORS")) return true;
    return env_flag("VELLITH_PDF_ORDER_SEPARATORS");
  }();
  return on;
}

}  // namespace vellith::pdf::order
