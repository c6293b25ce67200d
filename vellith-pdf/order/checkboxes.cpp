/*
 * Finds small squares among a page's painted marks and decides whether each is ticked. Candidates
 * come first from rectangle marks (kind 1), then from two horizontal and two vertical segments
 * (kind 0) whose ends meet. Candidates that coincide are merged, those outlined by a curve (kind
 * 2) are dropped, and the remaining marks are tested for lying inside. Each candidate remembers
 * the marks that drew it, so that its own outline is never taken for a tick.
 */
#include "vellith-pdf/order/checkboxes.h"

#include <algorithm>
#include <cmath>

namespace vellith::pdf::order {

namespace {

// Nearly square, 5 to 24 units a side.
bool box_sized(double a, double b) {
  double lo = std::min(a, b), hi = std::max(a, b);
  // The sides may differ by 15% of the longer one: 10 by 11.5 passes (1.5 against 1.725), 10 by 12
  // does not (2 against 1.8).
  return lo >= 5 && hi <= 24 && hi - lo <= 0.15 * hi;
}

// A straight stroke along one axis: at is its fixed coordinate, start and end its ordered extent
// along the other axis, and mark its index in the input.
struct Line {
  size_t mark;
  double at, start, end;
};
struct Candidate {
  double x0, y0, x1, y1;
  std::vector<size_t> sources;
};

bool near(const Candidate& a, const Candidate& b, double tol) {
  return std::fabs(a.x0 - b.x0) <= tol && std::fabs(a.y0 - b.y0) <= tol && std::fabs(a.x1 - b.x1) <= tol &&
         std::fabs(a.y1 - b.y1) <= tol;
}

// The box a mark covers: a segment's two end points, otherwise its recorded corners.
void mark_box(const PaintedShape& m, double& x0, double& y0, double& x1, double& y1) {
  if (m.kind == 0) {
    x0 = std::min(m.p0[0], m.p1[0]), x1 = std::max(m.p0[0], m.p1[0]);
    y0 = std::min(m.p0[1], m.p1[1]), y1 = std::max(m.p0[1], m.p1[1]);
  } else {
    x0 = m.p0[0], y0 = m.p0[1], x1 = m.p1[0], y1 = m.p1[1];
  }
}

}  // namespace

std::vector<render::CheckboxMark> detect_checkboxes(std::span<const PaintedShape> marks, float H) {
  std::vector<Candidate> cands;
  for (size_t i = 0; i < marks.size(); ++i) {
    const auto& m = marks[i];
    // The differences are signed, so a rectangle whose corners are not in ascending order has a
    // negative side and is rejected.
    if (m.kind == 1 && box_sized(m.p1[0] - m.p0[0], m.p1[1] - m.p0[1]))
      cands.push_back({m.p0[0], m.p0[1], m.p1[0], m.p1[1], {i}});
  }
  std::vector<Line> horizontal, vertical;
  for (size_t i = 0; i < marks.size(); ++i) {
    const auto& m = marks[i];
    if (m.kind != 0) continue;
    double x0 = m.p0[0], y0 = m.p0[1], x1 = m.p1[0], y1 = m.p1[1];
    // A stroke may lean by up to 0.75. The minimum length is a little under the smallest box side,
    // so a stroke that stops just short of a corner still counts.
    if (std::fabs(y0 - y1) <= 0.75 && std::fabs(x1 - x0) >= 4.25)
      horizontal.push_back({i, (y0 + y1) * 0.5, std::min(x0, x1), std::max(x0, x1)});
    else if (std::fabs(x0 - x1) <= 0.75 && std::fabs(y1 - y0) >= 4.25)
      vertical.push_back({i, (x0 + x1) * 0.5, std::min(y0, y1), std::max(y0, y1)});
  }
  // Pairing is quadratic; a page ruled with thousands of lines only gets its rectangle paths.
  if (!horizontal.empty() && horizontal.size() <= 4000 && vertical.size() <= 4000) {
    for (size_t i = 0; i < horizontal.size(); ++i) {
      for (size_t j = i + 1; j < horizontal.size(); ++j) {
        const Line &a = horizontal[i], &b = horizontal[j];
        if (!(std::fabs(a.start - b.start) <= 0.75 && std::fabs(a.end - b.end) <= 0.75)) continue;
        if (!box_sized(a.end - a.start, std::fabs(a.at - b.at))) continue;
        double lo = std::min(a.at, b.at), hi = std::max(a.at, b.at);
        auto side = [&](double x) -> const Line* {
          // The vertical must stand at the given x and span the gap between the two horizontals,
          // each within 0.75; the first that fits is taken.
          for (const auto& v : vertical)
            if (std::fabs(v.at - x) <= 0.75 && std::fabs(v.start - lo) <= 0.75 && std::fabs(v.end - hi) <= 0.75)
              return &v;
          return nullptr;
        };
        const Line *left = side(a.start), *right = side(a.end);
        if (!left || !right) continue;
        cands.push_back({a.start, lo, a.end, hi, {a.mark, b.mark, left->mark, right->mark}});
      }
    }
  }
  std::vector<render::CheckboxMark> out;
  for (size_t c = 0; c < cands.size(); ++c) {
    const Candidate& k = cands[c];
    bool dup = false;
    // The first of several coinciding candidates wins. Earlier candidates count even if they were
    // dropped as duplicates themselves.
    for (size_t e = 0; e < c && !dup; ++e) dup = near(cands[e], k, 0.75);
    if (dup) continue;
    // Marks of all coinciding candidates are collected. Otherwise a square painted once as a fill
    // and once as an outline would see its second copy, centred in the box, as a tick.
    std::vector<size_t> own = k.sources;
    for (const auto& o : cands)
      if (near(o, k, 0.75)) own.insert(own.end(), o.sources.begin(), o.sources.end());
    // A curve drawn on the square's outline makes it a rounded shape, not a box.
    bool cancelled = false;
    for (const auto& m : marks)
      if (m.kind == 2 && near({m.p0[0], m.p0[1], m.p1[0], m.p1[1], {}}, k, 1.5)) cancelled = true;
    if (cancelled) continue;
    // The centre of a tick must lie in the middle 60%: for a box from x 100 to 110, d is 2 and the
    // centre has to fall strictly between 102 and 108. A stroke along an edge therefore does not
    // tick the box.
    const double d = 0.2 * (k.x1 - k.x0);
    bool selected = false;
    for (size_t i = 0; i < marks.size() && !selected; ++i) {
      if (std::find(own.begin(), own.end(), i) != own.end()) continue;
      double x0, y0, x1, y1;
      mark_box(marks[i], x0, y0, x1, y1);
      if (!(x0 >= k.x0 - 0.75 && y0 >= k.y0 - 0.75 && x1 <= k.x1 + 0.75 && y1 <= k.y1 + 0.75)) continue;
      double cx = (x0 + x1) * 0.5, cy = (y0 + y1) * 0.5;
      selected = k.x0 + d < cx && cx < k.x1 - d && k.y0 + d < cy && cy < k.y1 - d;
    }
    render::CheckboxMark mk;
    mk.left = float(k.x0), mk.right = float(k.x1);
    // Flipping the axis swaps the edges: on a page 800 high, y from 700 to 710 becomes top 90 and
    // bottom 100.
    mk.top = H - float(k.y1), mk.bottom = H - float(k.y0);
    mk.selected = selected ? 1 : 0;
    out.push_back(mk);
  }
  return out;
}

}  // namespace vellith::pdf::order
