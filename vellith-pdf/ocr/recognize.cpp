/*
 * Turns the detected or projected lines of a page's layout regions into text with boxes and
 * confidences. Regions are scaled to pixels, lines are cropped and straightened, and each crop
 * becomes a 48-pixel-high float input stored beside its box. Inputs of equal width are batched,
 * spread over several model sessions, decoded greedily with a dictionary and put back in input
 * order, so that text and box meet again by index. That index pairing runs through the whole path:
 * a line that is dropped must leave both lists together. An engine from setup_ppocr_engine is
 * needed before the recognize functions can read anything.
 */
#include "vellith-pdf/ocr/recognize.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/env.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-onnx/providers.h"
#include "vellith-pdf/ocr/detect.h"
#include "vellith-pdf/ocr/util.h"
#include "vellith-pdf/render/resample.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::ocr {

std::string trim_text(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// Shares no label with is_table_label, so a region is read by the text pass or the table pass but
// never by both.
bool label_carries_text(std::string_view l) {
  return l == "text" || l == "code" || l == "title" || l == "caption" || l == "formula" || l == "footnote" ||
         l == "list_item" || l == "section_header";
}
bool is_table_label(std::string_view l) { return l == "table" || l == "document_index"; }

// --- crops ---

namespace {
// Cubic convolution kernel with a = -0.75. It is 1 at 0 and 0 at 1 and 2, so sampling exactly on a
// pixel returns that pixel unchanged.
double cubic(double t) {
  t = std::abs(t);
  if (t <= 1) return 1.25 * t * t * t - 2.25 * t * t + 1;
  if (t < 2) return -0.75 * t * t * t + 3.75 * t * t - 6 * t + 3;
  return 0;
}
float len(Point a, Point b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }
}  // namespace

// Straightens a quadrilateral into an upright W x H image by solving a perspective mapping and
// sampling the page through it. Corners must come in the order top-left, top-right, bottom-right,
// bottom-left, matching src below; another order would mirror or turn the text. Returns nothing
// for an empty page, a short pixel buffer, a zero-sized quad or an unsolvable mapping.
std::optional<PageImage> crop_text_line(const PageImage& page, const std::array<Point, 4>& p) {
  // Takes the longer of each pair of opposite edges, so a skewed quad is stretched rather than
  // squeezed. Top edge 198 and bottom edge 200 give a width of 200.
  const uint32_t W = sat_u32(std::max(len(p[0], p[1]), len(p[3], p[2])));
  const uint32_t H = sat_u32(std::max(len(p[0], p[3]), len(p[1], p[2])));
  if (page.width == 0 || page.height == 0 || page.rgb.size() < size_t(page.width) * page.height * 3 || !W || !H)
    return std::nullopt;
  // Solve the 8 coefficients mapping output (u, v) to the page point.
  const double src[4][2] = {{0, 0}, {double(W), 0}, {double(W), double(H)}, {0, double(H)}};
  // Eight equations in augmented form, with column 8 as the right-hand side. Each corner gives x *
  // (h6*u + h7*v + 1) = h0*u + h1*v + h2 and the same for y with h3 to h5; the ninth coefficient
  // is fixed at 1.
  double A[8][9] = {};
  for (int k = 0; k < 4; ++k) {
    const double u = src[k][0], v = src[k][1], x = p[k].x, y = p[k].y;
    double* r0 = A[2 * k];
    double* r1 = A[2 * k + 1];
    r0[0] = u, r0[1] = v, r0[2] = 1, r0[6] = -u * x, r0[7] = -v * x, r0[8] = x;
    r1[3] = u, r1[4] = v, r1[5] = 1, r1[6] = -u * y, r1[7] = -v * y, r1[8] = y;
  }
  // Gauss-Jordan elimination: each pivot column is cleared above and below the diagonal, so no
  // back substitution is needed and column 8 ends up holding the solution.
  for (int c = 0; c < 8; ++c) {
    int piv = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::abs(A[r][c]) >= std::abs(A[piv][c])) piv = r;
    // No usable pivot means the corners do not determine a unique mapping, and dividing by it
    // would fill the coefficients with huge or infinite values.
    if (std::abs(A[piv][c]) < 1e-12) return std::nullopt;
    if (piv != c)
      for (int k = 0; k < 9; ++k) std::swap(A[c][k], A[piv][k]);
    // Copied before the loop because the loop overwrites A[c][c] itself; dividing by the live
    // element would leave the later columns unscaled. The factor f below is copied for the same
    // reason.
    const double d = A[c][c];
    for (int k = 0; k < 9; ++k) A[c][k] /= d;
    for (int r = 0; r < 8; ++r) {
      if (r == c || A[r][c] == 0) continue;
      const double f = A[r][c];
      for (int k = 0; k < 9; ++k) A[r][k] -= f * A[c][k];
    }
  }
  double h[8];
  for (int i = 0; i < 8; ++i) h[i] = A[i][8];
  PageImage out;
  out.width = W, out.height = H;
  // The zero fill matters: output pixels skipped for a vanishing denominator stay black.
  out.rgb.assign(size_t(W) * H * 3, 0);
  const int64_t pw = page.width, ph = page.height;
  for (uint32_t v = 0; v < H; ++v)
    for (uint32_t u = 0; u < W; ++u) {
      const double d = h[6] * u + h[7] * v + 1;
      if (std::abs(d) < 1e-12) continue;
      const double x = (h[0] * u + h[1] * v + h[2]) / d, y = (h[3] * u + h[4] * v + h[5]) / d;
      // floor rather than a cast, because points left of or above the page are negative and a cast
      // would round them towards zero, making the fraction negative.
      const double fx0 = std::floor(x), fy0 = std::floor(y);
      const double fx = x - fx0, fy = y - fy0;
      double wx[4] = {cubic(fx + 1), cubic(fx), cubic(1 - fx), 0};
      // The last weight is the remainder, so the four sum to 1 and flat areas keep their
      // brightness. For fx = 0.5 the weights are -0.09375, 0.59375, 0.59375 and -0.09375.
      wx[3] = 1 - wx[0] - wx[1] - wx[2];
      double wy[4] = {cubic(fy + 1), cubic(fy), cubic(1 - fy), 0};
      wy[3] = 1 - wy[0] - wy[1] - wy[2];
      double acc[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j) {
        // Signed arithmetic lets the 4 x 4 neighbourhood reach outside the page, and the clamp
        // then repeats the edge pixel. With fy0 = 0 the first row would be -1 and becomes 0.
        const int64_t yy = std::clamp<int64_t>(int64_t(fy0) - 1 + j, 0, ph - 1);
        for (int i = 0; i < 4; ++i) {
          const int64_t xx = std::clamp<int64_t>(int64_t(fx0) - 1 + i, 0, pw - 1);
          const uint8_t* px = &page.rgb[(size_t(yy) * page.width + size_t(xx)) * 3];
          const double w = wx[i] * wy[j];
          acc[0] += w * px[0], acc[1] += w * px[1], acc[2] += w * px[2];
        }
      }
      uint8_t* o = &out.rgb[(size_t(v) * W + u) * 3];
      // The negative weights can push a sum below 0 or above 255 near sharp edges, so it is
      // clamped before narrowing to a byte.
      for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::clamp(std::round(acc[c]), 0.0, 255.0));
    }
  // Tall crops are treated as vertical text and turned a quarter turn counter-clockwise: the
  // top-right pixel (W-1, 0) lands at the top left. A 20 x 30 crop has a ratio of exactly 1.5 and
  // becomes 30 x 20.
  if (float(H) / float(W) >= 1.5f) {
    PageImage t;
    t.width = H, t.height = W;
    t.rgb.assign(out.rgb.size(), 0);
    for (uint32_t v = 0; v < H; ++v)
      for (uint32_t u = 0; u < W; ++u)
        std::copy_n(&out.rgb[(size_t(v) * W + u) * 3], 3, &t.rgb[(size_t(W - 1 - u) * H + v) * 3]);
    return t;
  }
  return out;
}

// Scales to height 48 with the aspect ratio kept, then rearranges interleaved RGB bytes into three
// consecutive colour planes. A 200 x 24 crop becomes 400 x 48.
std::optional<RecognizerInput> prepare_recognizer_input(const PageImage& img) {
  if (!img.width || !img.height) return std::nullopt;
  const float wf = std::round(float(img.width) * 48.0f / float(img.height));
  // The bounds win over the aspect ratio: a 2 x 48 sliver is stretched to width 8, and an
  // extremely long line is squeezed to 16384.
  const uint32_t w = std::clamp<uint32_t>(sat_u32(wf), 8, 16384);
  PageImage r = (img.width == w && img.height == 48) ? img : render::resample_rgb(img, w, 48, false);
  RecognizerInput in;
  in.width = w;
  const size_t n = size_t(w) * 48;
  in.values.resize(3 * n);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) in.values[size_t(c) * n + i] = float(r.rgb[i * 3 + size_t(c)]) / 127.5f - 1.0f;
  return in;
}

// Multiplies layout coordinates by s to get page pixels. Just the right and bottom edges are cut
// to the page, so a region starting beyond it comes out with x1 <= x0 or y1 <= y0; callers must
// test for that before subtracting the unsigned edges.
PixelBox region_pixel_box(const LayoutCluster& c, float s, uint32_t w, uint32_t h) {
  PixelBox b{sat_u32(c.left * s), sat_u32(c.top * s), sat_u32(c.right * s), sat_u32(c.bottom * s)};
  b.x1 = std::min(b.x1, w);
  b.y1 = std::min(b.y1, h);
  return b;
}

// Assigns lines to a region by their centre, so a line may stick out of the region and still
// belong to it. The index into lines is kept so callers can fetch the original corners and mark
// the line as taken.
std::vector<std::pair<size_t, PixelBox>> lines_in_region(std::span<const TextLineBox> lines, const PixelBox& r,
                                                         uint32_t w, uint32_t h) {
  std::vector<std::pair<size_t, PixelBox>> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    const float cx = (l.x0 + l.x1) / 2, cy = (l.y0 + l.y1) / 2;
    // Half-open ranges keep a centre on the border of two abutting regions from matching both. The
    // negated form also rejects a NaN centre, since each comparison with it is false.
    if (!(float(r.x0) <= cx && cx < float(r.x1) && float(r.y0) <= cy && cy < float(r.y1))) continue;
    PixelBox b{sat_u32(l.x0), sat_u32(l.y0), std::min(sat_u32(l.x1), w), std::min(sat_u32(l.y1), h)};
    if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;
    out.push_back({i, b});
  }
  return out;
}

namespace {

// Single place where a box and its input are appended, so the two lists stay the same length; an
// input that could not be prepared drops its box too.
void add(CollectedLines& out, std::optional<RecognizerInput> in, LineBox box) {
  if (!in) return;
  out.boxes.push_back(box);
  out.inputs.push_back(std::move(*in));
}

// Finds lines from the region's own pixels, for use without detected lines. Results are relative
// to the crop, so the region origin is added before dividing by s: a line at 10 in a region at 100
// with s = 2 is reported at 55.
void project_region(CollectedLines& out, const PageImage& page, const PixelBox& r, float s) {
  PageImage crop = crop_image(page, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  for (const auto& l : find_lines_by_projection(crop)) {
    // Capping the origin at the crop size keeps the unsigned subtractions below from wrapping
    // around when a line box reaches past the edge.
    const uint32_t left = std::min(crop.width, l.x0), top = std::min(crop.height, l.y0);
    PageImage line =
        crop_image(crop, left, top, std::min(crop.width - left, l.x1 - l.x0), std::min(crop.height - top, l.y1 - l.y0));
    add(out, prepare_recognizer_input(line),
        {float(l.x0 + r.x0) / s, float(l.y0 + r.y0) / s, float(l.x1 + r.x0) / s, float(l.y1 + r.y0) / s});
  }
}

// Like project_region, but each line is cut further into horizontal segments, so separate pieces
// of a table row get their own boxes.
void project_table(CollectedLines& out, const PageImage& page, const PixelBox& r, float s) {
  PageImage crop = crop_image(page, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  for (const auto& l : find_lines_by_projection(crop)) {
    const uint32_t left = std::min(crop.width, l.x0), top = std::min(crop.height, l.y0);
    PageImage line =
        crop_image(crop, left, top, std::min(crop.width - left, l.x1 - l.x0), std::min(crop.height - top, l.y1 - l.y0));
    for (const auto& seg : split_line_segments(line)) {
      const uint32_t sl = std::min(line.width, seg.x0);
      PageImage piece =
          crop_image(line, sl, 0, std::min(line.width - sl, seg.x1 - seg.x0), std::min(line.height, l.y1 - l.y0));
      // Horizontal positions add three offsets, region, line and segment, because each crop was
      // taken from the previous one. Vertical positions stop at the line, since segments span its
      // full height.
      add(out, prepare_recognizer_input(piece),
          {float(r.x0 + l.x0 + seg.x0) / s, float(r.y0 + l.y0) / s, float(r.x0 + l.x0 + seg.x1) / s,
           float(r.y0 + l.y1) / s});
    }
  }
}

// Shared loop for text and table regions: want picks the labels, plain_copy picks a straight
// rectangle copy over the perspective crop, and fallback handles regions without detected lines.
template <class Want, class Fallback>
CollectedLines collect(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                       std::span<const TextLineBox> lines, Want want, bool plain_copy, Fallback fallback) {
  CollectedLines out;
  // A line whose centre lies in two overlapping regions is read once, for the first of them.
  std::vector<uint8_t> taken(lines.size(), 0);
  for (const auto& c : regions) {
    if (!want(c.label)) continue;
    const PixelBox r = region_pixel_box(c, s, page.width, page.height);
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    auto inside = lines_in_region(lines, r, page.width, page.height);
    // Tested before the taken check on purpose of order: a region whose lines were all read for an
    // earlier region is not empty here, so it does not fall back and read the same text twice.
    if (inside.empty()) {
      fallback(out, page, r, s);
      continue;
    }
    for (const auto& [i, b] : inside) {
      if (taken[i]) continue;
      // Marked before cropping, so a line whose crop fails is not tried again for a later region.
      taken[i] = 1;
      std::optional<PageImage> crop =
          plain_copy ? std::optional<PageImage>(crop_image(page, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0))
                     : crop_text_line(page, lines[i].p);
      if (!crop) continue;
      add(out, prepare_recognizer_input(*crop), {float(b.x0) / s, float(b.y0) / s, float(b.x1) / s, float(b.y1) / s});
    }
  }
  return out;
}

}  // namespace

// Keeps detected lines as images so their orientation can be checked before they are prepared.
// boxes and crops have equal length; prepared has one entry for each empty crop, in the same
// order, and recognize_lines walks the lists by that rule.
CollectedCrops collect_region_line_crops(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                         std::span<const TextLineBox> lines) {
  CollectedCrops out;
  std::vector<uint8_t> taken(lines.size(), 0);
  for (const auto& c : regions) {
    if (!label_carries_text(c.label)) continue;
    const PixelBox r = region_pixel_box(c, s, page.width, page.height);
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    auto inside = lines_in_region(lines, r, page.width, page.height);
    if (inside.empty()) {
      // Projection lines are read as they are: only detected lines are checked for a half turn.
      CollectedLines projected;
      project_region(projected, page, r, s);
      for (size_t k = 0; k < projected.inputs.size(); ++k) {
        out.boxes.push_back(projected.boxes[k]);
        // The empty crop marks that this box takes its input from prepared.
        out.crops.emplace_back();
        out.prepared.push_back(std::move(projected.inputs[k]));
      }
      continue;
    }
    for (const auto& [i, b] : inside) {
      if (taken[i]) continue;
      taken[i] = 1;
      auto crop = crop_text_line(page, lines[i].p);
      if (!crop) continue;
      out.boxes.push_back({float(b.x0) / s, float(b.y0) / s, float(b.x1) / s, float(b.y1) / s});
      out.crops.push_back(std::move(*crop));
    }
  }
  return out;
}

CollectedLines collect_region_line_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                          std::span<const TextLineBox> lines) {
  return collect(page, regions, s, lines, label_carries_text, false, project_region);
}
// Differs from collect_region_line_inputs in copying the upright box around a line, so slanted or
// vertical text is not straightened.
CollectedLines collect_region_box_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                         std::span<const TextLineBox> lines) {
  return collect(page, regions, s, lines, label_carries_text, true, project_region);
}
CollectedLines collect_table_line_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s,
                                         std::span<const TextLineBox> lines) {
  return collect(page, regions, s, lines, is_table_label, false, project_table);
}
CollectedLines project_region_line_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s) {
  CollectedLines out;
  for (const auto& c : regions) {
    if (!label_carries_text(c.label)) continue;
    const PixelBox r = region_pixel_box(c, s, page.width, page.height);
    if (r.x1 > r.x0 && r.y1 > r.y0) project_region(out, page, r, s);
  }
  return out;
}
CollectedLines project_table_segment_inputs(const PageImage& page, std::span<const LayoutCluster> regions, float s) {
  CollectedLines out;
  for (const auto& c : regions) {
    if (!is_table_label(c.label)) continue;
    const PixelBox r = region_pixel_box(c, s, page.width, page.height);
    if (r.x1 > r.x0 && r.y1 > r.y0) project_table(out, page, r, s);
  }
  return out;
}

// --- batches, dictionary, CTC ---

std::vector<RecognizerBatch> group_recognizer_batches(std::span<const RecognizerInput> inputs) {
  // Lines in one tensor must share a width, so they are grouped by exact width without padding.
  // The ordered map also makes the batch order repeatable, from narrow to wide.
  std::map<size_t, std::vector<size_t>> by_width;
  for (size_t i = 0; i < inputs.size(); ++i) by_width[inputs[i].width].push_back(i);
  std::vector<RecognizerBatch> out;
  for (auto& [w, idx] : by_width) {
    // At most 16 lines and about 16384 columns per batch: width 400 gives 16 lines, width 2000
    // gives 8, and width 16384 gives 1. The outer max keeps the step of the loop below above zero.
    const size_t per = std::max<size_t>(1, std::min<size_t>(16, 16384 / std::max<size_t>(w, 1)));
    for (size_t k = 0; k < idx.size(); k += per)
      out.push_back({w, std::vector<size_t>(idx.begin() + long(k), idx.begin() + long(std::min(idx.size(), k + per)))});
  }
  return out;
}

std::vector<float> build_batch_tensor(size_t width, std::span<const size_t> indices,
                                      std::span<const RecognizerInput> inputs) {
  const size_t one = 3 * 48 * width;
  std::vector<float> t(indices.size() * one, 0.0f);
  for (size_t k = 0; k < indices.size(); ++k) {
    const auto& v = inputs[indices[k]].values;
    // Copies no more than one line's share, so an input of the wrong length cannot spill into its
    // neighbour; a short one is padded with zeros.
    std::copy_n(v.begin(), std::min(one, v.size()), t.begin() + long(k * one));
  }
  return t;
}

// Entry 0 is the CTC blank and a space is appended last, so line n of the file, counted from 1,
// becomes class n. The text "a\nb\n" gives "", "a", "b", " ".
std::vector<std::string> build_recognizer_dictionary(std::string_view text) {
  std::vector<std::string> d{""};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are kept as entries, because skipping one would shift the class number of each
    // later character.
    d.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  d.emplace_back(" ");
  return d;
}

// Takes the best class of each time step, merges repeats and drops blanks. The classes 3, 3, 0, 3
// give dict[3] twice: the first two merge, and the blank separates the last.
DecodedLine ctc_greedy_decode(std::span<const std::string> dict, std::span<const float> steps, size_t C) {
  DecodedLine out;
  if (C == 0) return out;
  const size_t T = steps.size() / C;
  // SIZE_MAX matches no class, so the first step is never mistaken for a repeat.
  size_t prev = SIZE_MAX, count = 0;
  float sum = 0;
  for (size_t t = 0; t < T; ++t) {
    const float* row = &steps[t * C];
    size_t g = 0;
    for (size_t c = 1; c < C; ++c)
      if (row[c] > row[g]) g = c;
    if (g != 0 && g != prev && g < dict.size()) {
      out.text += dict[g];
      sum += row[g];
      ++count;
    }
    // Updated for blanks and out-of-range classes as well; otherwise a doubled letter with a blank
    // between would collapse into one.
    prev = g;
  }
  // Averages the scores of the emitted characters, leaving out blanks and repeats. A line with no
  // characters gets 0 instead of a division by zero.
  out.confidence = count ? sum / float(count) : 0.0f;
  return out;
}

std::vector<DecodedLine> decode_batch_output(std::span<const std::string> dict, std::span<const float> out, size_t T,
                                             size_t C, size_t first, size_t count) {
  std::vector<DecodedLine> lines;
  for (size_t i = first; i < first + count; ++i) {
    const size_t at = i * T * C;
    // Stops at the first line without complete data, so the result can be shorter than count.
    if (at + T * C > out.size()) break;
    lines.push_back(ctc_greedy_decode(dict, out.subspan(at, T * C), C));
  }
  return lines;
}

// --- the engine ---

namespace {
bool file_exists(const std::string& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(p, ec);
}
}  // namespace

// Picks a model and dictionary pair by what is on disk. The v6 pair wins for any language, then
// "ch" selects its pair without a check, and other languages prefer the English pair before the
// multilingual one.
RecognizerFiles load_text_recognizer(std::string_view language) {
  auto m = [](const char* p) { return vellith::models_dir_path(p); };
  RecognizerFiles f;
  const std::string v6 = m(".models/ocr_rec_v6.onnx"), v6d = m(".models/ocr_rec_v6_dict.txt");
  const std::string en = m(".models/ocr_rec_en.onnx"), end = m(".models/en_dict.txt");
  const std::string ch = m(".models/ocr_rec.onnx"), chd = m(".models/ppocr_keys_v1.txt");
  if (file_exists(v6) && file_exists(v6d))
    f = {v6, v6d};
  else if (language == "ch")
    f = {ch, chd};
  else if (file_exists(en) && file_exists(end))
    f = {en, end};
  else if (file_exists(ch) && file_exists(chd)) {
    warn_line(fmt::format(
        "vellith-pdf: English OCR model not found ({}); falling back to the multilingual ch_ model — expect "
        "weak Latin word spacing. Fetch it with scripts/install/download_dependencies.sh",
        en));
    f = {ch, chd};
  } else {
    // No complete pair was found; returning the English paths lets the later load error name a
    // concrete file.
    f = {en, end};
  }
  // Each override works alone, so setting one keeps the other chosen path. Model and dictionary
  // must still belong together, since class numbers index the dictionary.
  if (auto o = base::env_string("VELLITH_OCR_REC_ONNX")) f.model = *o;
  if (auto o = base::env_string("VELLITH_OCR_DICT")) f.dictionary = *o;
  return f;
}

// A nonzero environment value takes precedence over the single lane used with CUDA and over the
// default. The final range is 1 to 8, so a request for 20 gives 8 and a default of 0 gives 1.
size_t ocr_lane_count(size_t default_lanes) {
  size_t n = default_lanes;
  if (auto v = base::env_u64("VELLITH_OCR_SESSIONS"); v && *v)
    n = size_t(std::min<uint64_t>(*v, 1u << 20));
  else if (onnx::cuda_in_use())
    n = 1;
  return std::clamp<size_t>(n, 1, 8);
}

namespace {
std::expected<onnx::Session, std::string> load_recognizer_session(const std::string& path) {
  auto b = onnx::new_session_builder();
  if (!b) return std::unexpected(fmt::format("ocr: builder: {}", b.error()));
  // Parallelism comes from running several sessions side by side, so each one is held to a single
  // internal thread to avoid competing for cores.
  if (auto r = b->set_intra_threads(1); !r) return std::unexpected(fmt::format("ocr: intra_threads: {}", r.error()));
  auto c = onnx::configure_session_builder(std::move(*b));
  if (!c) return std::unexpected(fmt::format("ocr: {}", c.error()));
  auto s = onnx::commit_session_cached(std::move(*c), path, "rec");
  if (!s) return std::unexpected(fmt::format("ocr: load {}: {}", path, s.error()));
  return std::move(*s);
}
}  // namespace

std::expected<PpocrEngine, std::string> setup_ppocr_engine(std::string_view language, size_t default_lanes) {
  const RecognizerFiles files = load_text_recognizer(language);
  const size_t n = ocr_lane_count(default_lanes);
  // Filled with an error beforehand, so a thread that throws leaves a failure in its slot rather
  // than something that looks loaded.
  std::vector<std::expected<onnx::Session, std::string>> loaded(
      n, std::unexpected(std::string("ocr: session thread panicked")));
  {
    // The jthreads join when this block ends, so loaded is complete before it is read. Each thread
    // writes only its own element and needs no lock.
    std::vector<std::jthread> threads;
    for (size_t j = 0; j < n; ++j)
      threads.emplace_back([&, j] {
        // An exception leaving a thread function would terminate the process.
        try {
          loaded[j] = load_recognizer_session(files.model);
        } catch (...) {}
      });
  }
  PpocrEngine e;
  for (auto& s : loaded) {
    if (!s) return std::unexpected(s.error());
    e.sessions.push_back(std::move(*s));
  }
  std::ifstream f(files.dictionary, std::ios::binary);
  if (!f) return std::unexpected(fmt::format("ocr: read dict {}: {}", files.dictionary, std::strerror(errno)));
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  // Dictionary entries are appended directly to the recognized text, so invalid bytes here would
  // end up in the output.
  if (!base::utf8::is_valid(text))
    return std::unexpected(fmt::format("ocr: read dict {}: stream did not contain valid UTF-8", files.dictionary));
  e.dictionary = build_recognizer_dictionary(text);
  return e;
}

// Runs one batch, whose inputs must have the given width, and returns a decoded line for each
// index in the same order.
std::expected<std::vector<DecodedLine>, std::string> run_text_recognizer(const onnx::Session& session,
                                                                         std::span<const std::string> dict,
                                                                         size_t width, std::span<const size_t> indices,
                                                                         std::span<const RecognizerInput> inputs) {
  std::vector<float> t = build_batch_tensor(width, indices, inputs);
  const int64_t shape[] = {int64_t(indices.size()), 3, 48, int64_t(width)};
  auto v = onnx::borrowed_tensor(t.data(), t.size(), shape, &session);
  if (!v) return std::unexpected(fmt::format("ocr: input tensor: {}", v.error()));
  const std::string name = session.input_names().empty() ? std::string("x") : session.input_names()[0];
  const onnx::NamedInput in[] = {{name, &*v}};
  const std::string outs[] = {session.output_names().empty() ? std::string() : session.output_names()[0]};
  auto r = onnx::run_session(session, in, outs);
  if (!r) return std::unexpected(fmt::format("ocr: rec inference: {}", r.error()));
  if (r->empty() || (*r)[0].element_type() != onnx::ElementType::Float)
    return std::unexpected(std::string("ocr: extract rec: the first output is not a float tensor"));
  const auto shp = (*r)[0].shape();
  const auto vals = (*r)[0].floats();
  // The output is read as lines, time steps, classes; both sizes must be positive before the
  // conversion to unsigned.
  if (shp.size() < 3 || shp[1] <= 0 || shp[2] <= 0)
    return std::unexpected(fmt::format("ocr: extract rec: unexpected output shape {}", onnx::shape_text(shp)));
  const size_t T = size_t(shp[1]), C = size_t(shp[2]);
  // With this check passed, the early stop in decode_batch_output cannot trigger and no line goes
  // missing.
  if (vals.size() < indices.size() * T * C)
    return std::unexpected(fmt::format("ocr: extract rec: {} values for {} lines of shape {}", vals.size(),
                                       indices.size(), onnx::shape_text(shp)));
  return decode_batch_output(dict, vals, T, C, 0, indices.size());
}

// Spreads batches over the sessions in turn: with 5 batches and 2 lanes, lane 0 runs 0, 2, 4 and
// lane 1 runs 1, 3. Results come back in batch order, not input order, so callers must use the
// stored index. With no inputs or no sessions the result is an empty list, not an error.
std::expected<std::vector<IndexedLine>, std::string> recognize_in_lanes(const PpocrEngine& engine,
                                                                        std::span<const RecognizerInput> inputs) {
  if (inputs.empty() || engine.sessions.empty()) return std::vector<IndexedLine>{};
  const auto batches = group_recognizer_batches(inputs);
  const size_t k = std::max<size_t>(1, std::min(batches.size(), engine.sessions.size()));
  using Outcome = std::expected<std::vector<DecodedLine>, std::string>;
  // The outer optional tells a batch that was never run from one that ran and failed.
  std::vector<std::optional<Outcome>> slots(batches.size());
  auto run = [&](size_t b, const onnx::Session& s) {
    return run_text_recognizer(s, engine.dictionary, batches[b].width, batches[b].indices, inputs);
  };
  if (k > 1) {
    // Bytes rather than vector<bool>, whose packed bits would make lanes write to the same memory
    // at once.
    std::vector<uint8_t> panicked(k, 0);
    {
      std::vector<std::jthread> lanes;
      for (size_t j = 0; j < k; ++j)
        lanes.emplace_back([&, j] {
          try {
            for (size_t b = j; b < batches.size(); b += k) slots[b] = run(b, engine.sessions[j]);
          } catch (...) {
            panicked[j] = 1;
          }
        });
    }
    for (auto p : panicked)
      if (p) return std::unexpected(std::string("ocr lane panicked"));
  } else {
    for (size_t b = 0; b < batches.size(); ++b) slots[b] = run(b, engine.sessions[0]);
  }
  std::vector<IndexedLine> out;
  // Runs after the lanes have joined, so when several batches fail the error of the
  // lowest-numbered one is returned whatever the timing.
  for (size_t b = 0; b < batches.size(); ++b) {
    if (!slots[b]) return std::unexpected(std::string("every batch is assigned a lane"));
    if (!*slots[b]) return std::unexpected(slots[b]->error());
    const auto& lines = **slots[b];
    for (size_t i = 0; i < std::min(lines.size(), batches[b].indices.size()); ++i)
      out.push_back({batches[b].indices[i], lines[i].text, lines[i].confidence});
  }
  return out;
}

// Pairs box i with result i, so results must already be in box order. Lines that are blank after
// trimming are dropped, as are those below the threshold; a confidence equal to it is kept.
std::vector<OcrLine> assemble_ocr_lines(std::span<const LineBox> boxes, std::span<const DecodedLine> results,
                                        float threshold) {
  std::vector<OcrLine> out;
  for (size_t i = 0; i < std::min(boxes.size(), results.size()); ++i) {
    std::string t = trim_text(results[i].text);
    if (t.empty() || threshold > results[i].confidence) continue;
    out.push_back({std::move(t), boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3], results[i].confidence});
  }
  return out;
}

namespace {
std::expected<std::vector<OcrLine>, std::string> read_collected(const PpocrEngine& engine, const CollectedLines& c,
                                                                bool timed) {
  // One default result per input, filled in by index to undo the width grouping. An input without
  // a result keeps empty text and is dropped during assembly.
  std::vector<DecodedLine> results(c.inputs.size());
  auto r = timed ? time_stage("ocr.rec", [&] { return recognize_in_lanes(engine, c.inputs); })
                 : recognize_in_lanes(engine, c.inputs);
  if (!r) return std::unexpected(r.error());
  for (auto& l : *r)
    if (l.index < results.size()) results[l.index] = {std::move(l.text), l.confidence};
  return assemble_ocr_lines(c.boxes, results, ocr_text_score_from_env());
}
}  // namespace

std::expected<std::vector<OcrLine>, std::string> recognize_lines(const PpocrEngine& engine, const PageImage& image,
                                                                 std::span<const LayoutCluster> regions, float s,
                                                                 const std::optional<std::vector<TextLineBox>>& lines) {
  // The orientation check needs detected lines; without them the projection path is used even when
  // it is switched on. engine.orientation must be set whenever textline_orientation is true, as it
  // is dereferenced here.
  if (lines && engine.textline_orientation) {
    CollectedCrops cc = collect_region_line_crops(image, regions, s, *lines);
    std::vector<PageImage> crops;
    for (auto& c : cc.crops)
      if (c) crops.push_back(std::move(*c));
    if (auto r = check_textline_orientation(*engine.orientation, crops); !r) return std::unexpected(r.error());
    CollectedLines c;
    // Two cursors, because crops and prepared each hold part of the boxes. For the sequence
    // detected, projected, detected they read crops[0], prepared[0], crops[1].
    size_t next_crop = 0, next_prepared = 0;
    for (size_t k = 0; k < cc.boxes.size(); ++k) {
      std::optional<RecognizerInput> in;
      if (cc.crops[k])
        in = prepare_recognizer_input(crops[next_crop++]);
      else
        in = std::move(cc.prepared[next_prepared++]);
      if (!in) continue;
      c.boxes.push_back(cc.boxes[k]);
      c.inputs.push_back(std::move(*in));
    }
    return read_collected(engine, c, true);
  }
  CollectedLines c = time_stage("ocr.prep", [&] {
    return lines ? collect_region_line_inputs(image, regions, s, *lines)
                 : project_region_line_inputs(image, regions, s);
  });
  return read_collected(engine, c, true);
}

// Table lines skip the orientation check and the stage timing, but go through the same
// recognition, score threshold and assembly as text.
std::expected<std::vector<OcrLine>, std::string> recognize_table_lines(
    const PpocrEngine& engine, const PageImage& image, std::span<const LayoutCluster> regions, float s,
    const std::optional<std::vector<TextLineBox>>& lines) {
  CollectedLines c =
      lines ? collect_table_line_inputs(image, regions, s, *lines) : project_table_segment_inputs(image, regions, s);
  return read_collected(engine, c, false);
}

// Returns the confidence sum weighted by characters together with the character count, so a caller
// can pool several calls before dividing. Ten characters at 0.9 and two at 0.6 give 10.2 and 12, a
// mean of 0.85. No score threshold is applied here.
std::expected<std::pair<float, size_t>, std::string> score_recognition(const PpocrEngine& engine,
                                                                       std::span<const RecognizerInput> inputs) {
  auto r = recognize_in_lanes(engine, inputs);
  if (!r) return std::unexpected(r.error());
  float w = 0;
  size_t n = 0;
  for (const auto& l : *r) {
    const std::string t = trim_text(l.text);
    // Counts code points rather than bytes, so a character that takes three bytes in UTF-8 does
    // not weigh three times as much.
    const size_t k = base::utf8::count_code_points(t);
    n += k;
    w += l.confidence * float(k);
  }
  return std::pair{w, n};
}

}  // namespace vellith::pdf::ocr
