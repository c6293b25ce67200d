/*
 * Finds text lines in two ways: by counting dark pixels per row or column of an image, and by
 * turning a probability map into rotated boxes. The first way takes its darkness threshold from
 * the image's own mean and gives half-open pixel boxes, whose heights also feed the detector's
 * size budget. The second groups map pixels into connected regions, fits the smallest rectangle
 * around each, scores and enlarges it, and scales it to image pixels. Nothing is kept between
 * calls, and unusable input gives an empty result. Detector boxes leave in reading order through
 * sort_text_line_boxes, which the region merge uses too.
 */
#include "vellith-pdf/ocr/lines.h"

#include <algorithm>
#include <cmath>

namespace vellith::pdf::ocr {

namespace {

inline float grey(const uint8_t* px) { return (0.299f * float(px[0]) + 0.587f * float(px[1])) + 0.114f * float(px[2]); }

// Ink is anything darker than 70% of the mean grey, so a mean of 200 gives 140. An image of one
// flat colour has no ink, even a black one, as 0 is not below 0. Callers check image_ok first,
// since an empty image would divide by zero.
float ink_threshold(const PageImage& img) {
  float sum = 0;
  const size_t n = size_t(img.width) * img.height;
  for (size_t i = 0; i < n; ++i) sum += grey(&img.rgb[i * 3]);
  return 0.7f * (sum / float(double(img.width) * img.height));
}

bool image_ok(const PageImage& img) {
  return img.width > 0 && img.height > 0 && img.rgb.size() >= size_t(img.width) * img.height * 3;
}

}  // namespace

PageImage crop_image(const PageImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  PageImage out;
  // The origin is clamped before the size, or image.width - x0 could wrap around. A crop past the
  // edge comes out smaller: x0 90 and w 30 in an image 100 wide give 10 columns.
  x0 = std::min(x0, image.width);
  y0 = std::min(y0, image.height);
  w = std::min(w, image.width - x0);
  h = std::min(h, image.height - y0);
  out.width = w;
  out.height = h;
  out.rgb.assign(size_t(w) * h * 3, 0);
  for (uint32_t y = 0; y < h; ++y)
    std::copy_n(&image.rgb[(size_t(y0 + y) * image.width + x0) * 3], size_t(w) * 3, &out.rgb[size_t(y) * w * 3]);
  return out;
}

// Marks ink, counts it per row, and takes each run of rows with enough ink as a line. Boxes come
// from top to bottom, with x1 and y1 just past the last pixel.
std::vector<PixelBox> find_lines_by_projection(const PageImage& img) {
  std::vector<PixelBox> out;
  if (!image_ok(img)) return out;
  const uint32_t W = img.width, H = img.height;
  const float T = ink_threshold(img);
  std::vector<uint8_t> ink(size_t(W) * H);
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = grey(&img.rgb[i * 3]) < T;
  std::vector<uint32_t> col(W, 0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) col[x] += ink[size_t(y) * W + x];
  std::vector<uint8_t> dense(W, 0);
  uint32_t D = 0;
  for (uint32_t x = 0; x < W; ++x)
    if (float(col[x]) > 0.9f * float(H)) dense[x] = 1, ++D;
  // Columns inked over more than 90% of the height act like vertical rules. A rule 6 px wide in an
  // image 1000 wide would put every row over the limit and join all lines into one, so such
  // columns are left out of the row counts. When they make up 15% of the width or more, they are
  // counted as normal ink.
  const bool skip_dense = 0.15f * float(W) > float(D);
  std::vector<uint32_t> row(H, 0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      if (ink[size_t(y) * W + x] && !(skip_dense && dense[x])) ++row[y];
  // A row needs ink in 0.5% of the width, and at least one pixel: 5 at a width of 1100. Stray dots
  // therefore don't bridge the gaps between lines in wide images.
  const uint32_t m = uint32_t(std::max(0.005f * float(W), 1.0f));
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  uint32_t y = 0;
  while (y < H) {
    if (row[y] < m) {
      ++y;
      continue;
    }
    uint32_t s = y;
    while (y < H && row[y] >= m) ++y;
    // Runs under 4 rows are discarded, so the bands examined below are at least 4 rows high.
    if (y - s >= 4) runs.push_back({s, y});
  }
  // Regular stripes of thin, evenly spaced bands are hatching, not text.
  std::vector<uint8_t> drop(runs.size(), 0);
  size_t i = 0;
  while (i < runs.size()) {
    const uint32_t h0 = runs[i].second - runs[i].first;
    if (h0 > 6 || i + 1 >= runs.size()) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    const int64_t first_gap = int64_t(runs[i + 1].first) - int64_t(runs[i].second);
    while (j < runs.size()) {
      const int64_t gap = int64_t(runs[j].first) - int64_t(runs[j - 1].second);
      const uint32_t h = runs[j].second - runs[j].first;
      // A band joins the group if it is at most 6 rows high, follows a gap of at most 3, and
      // differs by no more than 1 from the first band's height and the first gap.
      if (gap > 3 || h > 6 || std::abs(int64_t(h) - int64_t(h0)) > 1 || std::abs(gap - first_gap) > 1) break;
      ++j;
    }
    // Six or more matching bands are dropped, for example six bands of 5 rows set 2 apart. Groups
    // of two to five are kept, and the scan moves past them whole.
    if (j - i > 5) {
      for (size_t k = i; k < j; ++k) drop[k] = 1;
      i = j;
    } else if (j > i + 1) {
      i = j;
    } else {
      ++i;
    }
  }
  for (size_t k = 0; k < runs.size(); ++k) {
    if (drop[k]) continue;
    uint32_t x0 = W, x1 = 0;
    for (uint32_t yy = runs[k].first; yy < runs[k].second; ++yy)
      for (uint32_t x = 0; x < W; ++x)
        if (ink[size_t(yy) * W + x]) x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
    if (x0 >= x1) x0 = 0, x1 = W;
    out.push_back({x0, runs[k].first, x1, runs[k].second});
  }
  return out;
}

// Splits an image of one line wherever a wide enough blank stretch separates its ink. Each segment
// keeps the full height.
std::vector<PixelBox> split_line_segments(const PageImage& img) {
  std::vector<PixelBox> out;
  if (!image_ok(img)) return out;
  const uint32_t W = img.width, H = img.height;
  const float T = ink_threshold(img);
  std::vector<uint8_t> inked(W, 0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      if (grey(&img.rgb[(size_t(y) * W + x) * 3]) < T) inked[x] = 1;
  // The gap that splits grows with the line height: 24 blank columns at a height of 40, and never
  // fewer than 4, so normal letter spacing in low images doesn't split.
  const uint32_t G = uint32_t(std::max(0.6f * float(H), 4.0f));
  uint32_t x = 0;
  while (x < W) {
    while (x < W && !inked[x]) ++x;
    if (x >= W) break;
    const uint32_t start = x;
    uint32_t last = x, gap = 0;
    bool closed = false;
    for (++x; x < W; ++x) {
      if (inked[x]) {
        last = x, gap = 0;
      } else if (++gap == G) {
        out.push_back({start, 0, last + 1, H});
        ++x;
        closed = true;
        break;
      }
    }
    if (!closed) out.push_back({start, 0, last + 1, H});
  }
  return out;
}

std::vector<uint32_t> projection_line_heights(const PageImage& image) {
  std::vector<uint32_t> h;
  for (const auto& b : find_lines_by_projection(image)) h.push_back(b.y1 - b.y0);
  // Ascending order is required by detector_budget_cap, which reads the element a quarter of the
  // way in.
  std::sort(h.begin(), h.end());
  return h;
}

// Returns top left, top right, bottom right, bottom left, with y growing downwards. The two points
// with the smallest x form the left side, and y orders each side. In a pair with equal y, the
// point with the larger x is taken as the upper one.
std::array<Point, 4> order_corners(std::array<Point, 4> c) {
  std::array<Point, 4> s = c;
  std::stable_sort(s.begin(), s.end(), [](const Point& a, const Point& b) { return std::strong_order(a.x, b.x) < 0; });
  Point p0, p1, p2, p3;
  if (s[0].y < s[1].y)
    p0 = s[0], p3 = s[1];
  else if (s[1].y < s[0].y)
    p0 = s[1], p3 = s[0];
  else
    p0 = s[1], p3 = s[0];
  if (s[2].y < s[3].y)
    p1 = s[2], p2 = s[3];
  else if (s[3].y < s[2].y)
    p1 = s[3], p2 = s[2];
  else
    p1 = s[3], p2 = s[2];
  return {p0, p1, p2, p3};
}

// Fits the rectangle of least area around the points by building their convex hull and trying each
// hull edge as a side, since a smallest rectangle always has one side along a hull edge. Fewer
// than three distinct points, or points on one line, give a flat rectangle with shorter = 0, which
// the caller rejects.
std::optional<RectCandidate> trace_region_contour(std::vector<Point> pts) {
  if (pts.empty()) return std::nullopt;
  std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
    auto o = std::strong_order(a.x, b.x);
    if (o != 0) return o < 0;
    return std::strong_order(a.y, b.y) < 0;
  });
  pts.erase(
      std::unique(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
      pts.end());
  auto degenerate = [](Point f, Point l) { return RectCandidate{order_corners({f, l, l, f}), 0.0f}; };
  if (pts.size() < 3) return degenerate(pts.front(), pts.back());
  auto cross = [](Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
  std::vector<Point> lower, upper;
  for (const auto& p : pts) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
    upper.push_back(*it);
  }
  // Each chain ends where the other begins, so its last point is dropped to avoid duplicates.
  std::vector<Point> hull(lower.begin(), lower.end() - 1);
  hull.insert(hull.end(), upper.begin(), upper.end() - 1);
  if (hull.size() < 3)
    return degenerate(hull.empty() ? pts.front() : hull.front(), hull.empty() ? pts.back() : hull.back());
  bool found = false;
  float best_area = 0;
  RectCandidate best;
  for (size_t i = 0; i < hull.size(); ++i) {
    const Point a = hull[i], b = hull[(i + 1) % hull.size()];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float L = std::sqrt(ex * ex + ey * ey);
    if (L < 1e-6f) continue;
    const Point u{ex / L, ey / L}, n{-u.y, u.x};
    float a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
    // Projects the hull onto the edge direction u and its normal n; the extremes are the sides of
    // the rectangle in that rotated frame, and at() turns them back into map coordinates.
    for (const auto& p : hull) {
      const float du = p.x * u.x + p.y * u.y, dn = p.x * n.x + p.y * n.y;
      a0 = std::min(a0, du), a1 = std::max(a1, du), b0 = std::min(b0, dn), b1 = std::max(b1, dn);
    }
    const float area = (a1 - a0) * (b1 - b0);
    if (!found || area < best_area) {
      found = true;
      best_area = area;
      auto at = [&](float s, float t) { return Point{s * u.x + t * n.x, s * u.y + t * n.y}; };
      best.p = {at(a0, b0), at(a1, b0), at(a1, b1), at(a0, b1)};
      best.shorter = std::min(a1 - a0, b1 - b0);
    }
  }
  if (!found) return std::nullopt;
  best.p = order_corners(best.p);
  return best;
}

std::vector<TextLineBox> detector_boxes_from_map(std::span<const float> P, uint32_t wm, uint32_t hm, uint32_t wi,
                                                 uint32_t hi) {
  std::vector<TextLineBox> out;
  if (wm == 0 || hm == 0 || P.size() < size_t(wm) * hm) return out;
  const size_t N = size_t(wm) * hm;
  std::vector<uint8_t> bitmap(N, 0), visited(N, 0);
  for (uint32_t y = 0; y < hm; ++y)
    for (uint32_t x = 0; x < wm; ++x) {
      // A pixel is on if it, or its left, upper or upper left neighbour, exceeds 0.3. One strong
      // pixel at (5, 5) thus switches on columns 5 to 6 of rows 5 to 6, which closes one-pixel
      // breaks.
      bool on = P[size_t(y) * wm + x] > 0.3f;
      if (!on && x > 0) on = P[size_t(y) * wm + x - 1] > 0.3f;
      if (!on && y > 0) on = P[size_t(y - 1) * wm + x] > 0.3f;
      if (!on && x > 0 && y > 0) on = P[size_t(y - 1) * wm + x - 1] > 0.3f;
      bitmap[size_t(y) * wm + x] = on;
    }
  auto set = [&](int64_t x, int64_t y) { return bitmap[size_t(y) * wm + size_t(x)] != 0; };
  std::vector<size_t> stack, region;
  std::vector<TextLineBox> accepted;
  for (size_t start = 0; start < N; ++start) {
    if (!bitmap[start] || visited[start]) continue;
    visited[start] = 1;
    stack.assign(1, start);
    region.clear();
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      region.push_back(i);
      const int64_t x = int64_t(i % wm), y = int64_t(i / wm);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy) continue;
          const int64_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= wm || ny >= hm) continue;
          const size_t k = size_t(ny) * wm + size_t(nx);
          // Marked when pushed rather than when popped, so no pixel enters the stack twice.
          if (bitmap[k] && !visited[k]) visited[k] = 1, stack.push_back(k);
        }
    }
    // Regions are met in row order from the top, so once 1000 boxes are accepted it is those
    // starting lower in the map that are left out.
    if (accepted.size() >= 1000) break;
    std::vector<Point> pts;
    for (size_t i : region) {
      const int64_t x = int64_t(i % wm), y = int64_t(i / wm);
      // A pixel with all four side neighbours on lies between them and can't be a hull corner, so
      // leaving it out saves work without changing the rectangle.
      const bool interior = x > 0 && x < int64_t(wm) - 1 && y > 0 && y < int64_t(hm) - 1 && set(x - 1, y) &&
                            set(x + 1, y) && set(x, y - 1) && set(x, y + 1);
      if (!interior) pts.push_back({float(x), float(y)});
    }
    auto rect = trace_region_contour(std::move(pts));
    // The side is measured between pixel centres: an upright region three rows thick measures 2
    // and is dropped, while four rows measure 3 and pass.
    if (!rect || rect->shorter < 3) continue;
    const auto& c = rect->p;
    auto clampi = [](float v, int64_t hi_) { return std::clamp<int64_t>(int64_t(v), 0, hi_); };
    float mnx = c[0].x, mxx = c[0].x, mny = c[0].y, mxy = c[0].y;
    for (const auto& q : c)
      mnx = std::min(mnx, q.x), mxx = std::max(mxx, q.x), mny = std::min(mny, q.y), mxy = std::max(mxy, q.y);
    const int64_t xmin = clampi(std::floor(mnx), wm - 1), xmax = clampi(std::ceil(mxx), wm - 1);
    const int64_t ymin = clampi(std::floor(mny), hm - 1), ymax = clampi(std::ceil(mxy), hm - 1);
    double sum = 0;
    size_t count = 0;
    for (int64_t y = ymin; y <= ymax; ++y)
      for (int64_t x = xmin; x <= xmax; ++x) {
        bool any_pos = false, any_neg = false;
        for (int k = 0; k < 4; ++k) {
          const Point a = c[k], b = c[(k + 1) % 4];
          const float cr = (float(y) - a.y) * (b.x - a.x) - (float(x) - a.x) * (b.y - a.y);
          if (cr > 1e-6f) any_pos = true;
          if (cr < -1e-6f) any_neg = true;
        }
        // A pixel is inside, or on an edge, when the cross products don't have both signs, which
        // works for either winding. The mean uses the raw probabilities of the whole rectangle, so
        // blank areas in an irregular region lower its score.
        if (!any_pos || !any_neg) sum += P[size_t(y) * wm + size_t(x)], ++count;
      }
    if (!count) continue;
    const float score = float(sum / double(count));
    if (score < 0.5f) continue;
    auto dist = [](Point a, Point b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); };
    const float w = dist(c[0], c[1]), h = dist(c[1], c[2]);
    const float perim = 2 * (w + h);
    if (perim < 1e-6f) continue;
    // Every side moves outwards by 1.6 * area / perimeter. A 100 x 20 rectangle gives 3200 / 240 =
    // 13.3, so it grows to about 126.7 x 46.7.
    const float d = w * h * 1.6f / perim;
    const Point ctr{(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
    const Point u = w > 1e-6f ? Point{(c[1].x - c[0].x) / w, (c[1].y - c[0].y) / w} : Point{1, 0};
    const Point v = h > 1e-6f ? Point{(c[2].x - c[1].x) / h, (c[2].y - c[1].y) / h} : Point{-u.y, u.x};
    const float a = w / 2 + d, b = h / 2 + d;
    auto at = [&](float su, float sv) { return Point{ctr.x + su * u.x + sv * v.x, ctr.y + su * u.y + sv * v.y}; };
    std::array<Point, 4> e = order_corners({at(-a, -b), at(a, -b), at(a, b), at(-a, b)});
    if (std::min(w + 2 * d, h + 2 * d) < 5) continue;
    TextLineBox box;
    for (int k = 0; k < 4; ++k) {
      // Each axis has its own ratio, which undoes any stretching of the input: x = 300 in a map
      // 960 wide becomes 600 in an image 1920 wide.
      box.p[k].x = std::clamp(std::round(e[k].x / float(wm) * float(wi)), 0.0f, float(wi));
      box.p[k].y = std::clamp(std::round(e[k].y / float(hm) * float(hi)), 0.0f, float(hi));
    }
    box.score = score;
    accepted.push_back(box);
  }
  for (auto& b : accepted) {
    auto dist = [](Point a, Point q) { return std::sqrt((q.x - a.x) * (q.x - a.x) + (q.y - a.y) * (q.y - a.y)); };
    // This check is in image pixels, so a box that was large enough in the map can still be
    // dropped after scaling down. Top and left sides must both be at least 4 px long.
    if (std::floor(dist(b.p[0], b.p[1])) <= 3 || std::floor(dist(b.p[0], b.p[3])) <= 3) continue;
    b.x0 = b.x1 = b.p[0].x;
    b.y0 = b.y1 = b.p[0].y;
    for (const auto& q : b.p)
      b.x0 = std::min(b.x0, q.x), b.x1 = std::max(b.x1, q.x), b.y0 = std::min(b.y0, q.y), b.y1 = std::max(b.y1, q.y);
    out.push_back(b);
  }
  sort_text_line_boxes(out);
  return out;
}

void sort_text_line_boxes(std::vector<TextLineBox>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const TextLineBox& a, const TextLineBox& b) {
    auto o = std::strong_order(a.y0, b.y0);
    if (o != 0) return o < 0;
    return std::strong_order(a.x0, b.x0) < 0;
  });
  // Sorting by y0 alone would misorder boxes of one row with slightly different tops. A box at y0
  // 104, x0 50 comes after one at y0 100, x0 400, and since the tops differ by less than 10 they
  // swap. The inner loop carries the box further left while the next neighbour is also within 10
  // and lies to its right.
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    if (!(std::abs(boxes[i + 1].y0 - boxes[i].y0) < 10)) continue;
    for (size_t j = i;; --j) {
      if (boxes[j].x0 > boxes[j + 1].x0)
        std::swap(boxes[j], boxes[j + 1]);
      else
        break;
      if (j == 0 || !(std::abs(boxes[j].y0 - boxes[j - 1].y0) < 10)) break;
    }
  }
}

}  // namespace vellith::pdf::ocr
