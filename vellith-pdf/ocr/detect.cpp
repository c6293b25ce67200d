/*
 * Turns page images into text line boxes by running a segmentation model and reading its
 * probability map. Control runs from a size rule, through a resize and conversion to planar
 * floats, into run_text_detector, which passes the map to detector_boxes_from_map. Two paths lead
 * there: one detects whole pages, with an optional budget that shrinks pages with tall lines, and
 * the other detects given regions one by one and merges their boxes. Options from the environment
 * are read once and kept in function statics, so later changes have no effect. The session is
 * loaded on first use through a slot whose mutex must be held from the load to the end of the run.
 */
#include "vellith-pdf/ocr/detect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/env.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-pdf/ocr/util.h"
#include "vellith-pdf/render/resample.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::ocr {

std::expected<TextDetector, std::string> load_text_detector(int intra_threads) {
  std::string path = base::env_string("VELLITH_OCR_DET_ONNX").value_or("");
  if (path.empty()) path = vellith::models_dir_path(".models/ocr_det.onnx");
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec))
    return std::unexpected(fmt::format("text detection model not found at {}", path));
  auto b = onnx::new_session_builder();
  if (!b) return std::unexpected(fmt::format("ocr-det: builder: {}", b.error()));
  // A count of zero or less becomes 1, so the builder gets a positive number.
  if (auto r = b->set_intra_threads(std::max(intra_threads, 1)); !r)
    return std::unexpected(fmt::format("ocr-det: intra_threads: {}", r.error()));
  auto c = onnx::configure_session_builder(std::move(*b));
  if (!c) return std::unexpected(fmt::format("ocr-det: {}", c.error()));
  auto s = onnx::commit_session_cached(std::move(*c), path, "det");
  if (!s) return std::unexpected(fmt::format("ocr-det: load {}: {}", path, s.error()));
  // run_text_detector takes input_names()[0] without a check, so a model with no inputs has to be
  // refused here.
  if (s->input_names().empty())
    return std::unexpected(fmt::format("ocr-det: load {}: the model declares no input", path));
  return TextDetector{std::move(*s)};
}

TextDetector* text_detector_session(TextDetectorSlot& slot) {
  if (!slot.tried) {
    // Set before the load, so a failed load is remembered too: later calls return null at once
    // instead of reading the model again and repeating the debug line. The flag and the detector
    // are plain fields, which is why the caller must hold slot.mu.
    slot.tried = true;
    auto d = load_text_detector(thread_count_from_env());
    if (d)
      slot.detector = std::move(*d);
    else
      debug_line(fmt::format("vellith-pdf: text detection unavailable ({}); OCR stays region-scoped", d.error()));
  }
  return slot.detector ? &*slot.detector : nullptr;
}

OcrLines ocr_lines_from_env() {
  // The lambda runs once, under the thread-safe initialisation of a function static, so the
  // warning for an unknown value is printed at most once per process. An unset variable gives
  // Detector silently.
  static const OcrLines v = [] {
    auto raw = base::env_string("VELLITH_OCR_LINES");
    if (!raw) return OcrLines::Detector;
    std::string s = ascii_lower(*raw);
    if (s == "det" || s == "detector" || s == "auto") return OcrLines::Detector;
    if (s == "proj" || s == "projection" || s == "off") return OcrLines::Projection;
    std::fputs(fmt::format("vellith-pdf: VELLITH_OCR_LINES={} is not det|projection; using det\n",
                           base::env("VELLITH_OCR_LINES").value_or(""))
                   .c_str(),
               stderr);
    return OcrLines::Detector;
  }();
  return v;
}

bool ocr_det_budget_from_env() {
  static const bool v = base::env_string("VELLITH_OCR_DET_BUDGET").value_or("") != "full";
  return v;
}

float ocr_text_score_from_env() {
  static const float v = [] {
    auto s = base::env_string("VELLITH_OCR_TEXT_SCORE");
    if (!s) return 0.5f;
    char* end = nullptr;
    float f = std::strtof(s->c_str(), &end);
    // The end pointer must reach the end of the string, so "0.4x" is refused as a whole and gives
    // 0.5 rather than 0.4. NaN, infinities and values outside 0 to 1 fall back in the same way.
    if (end != s->c_str() + s->size() || !std::isfinite(f) || f < 0 || f > 1) return 0.5f;
    return f;
  }();
  return v;
}

uint32_t ocr_det_max_side_from_env() {
  static const uint32_t v = [] {
    auto n = base::env_u64("VELLITH_OCR_DET_MAX_SIDE");
    // The range test comes before the cast, which would otherwise wrap a large value to a small
    // one. Zero passes through and means no cap to the sizing code.
    if (!n || *n > 4294967295ull) return 2000u;
    return uint32_t(*n);
  }();
  return v;
}

PageImage plain_bilinear_resize(const PageImage& image, uint32_t w, uint32_t h) {
  PageImage out;
  out.width = w, out.height = h;
  out.rgb.assign(size_t(w) * h * 3, 0);
  // A source without pixels, or with a buffer too short for its stated size, gives a black image
  // of the requested size, so callers can still index w * h * 3 bytes.
  if (!image.width || !image.height || image.rgb.size() < size_t(image.width) * image.height * 3) return out;
  // Pixel centres mapped onto the source, two taps per axis.
  const float sx = float(image.width) / float(w), sy = float(image.height) / float(h);
  for (uint32_t y = 0; y < h; ++y) {
    // Halving four rows gives sy = 2, so output row 0 maps to 0.5 * 2 - 0.5 = 0.5, the even mix of
    // rows 0 and 1, and row 1 maps to 2.5. The clamp keeps the first and last rows from reaching
    // outside the source when enlarging.
    const float fy = std::clamp((float(y) + 0.5f) * sy - 0.5f, 0.0f, float(image.height - 1));
    const uint32_t y0 = uint32_t(fy), y1 = std::min(y0 + 1, image.height - 1);
    const float wy = fy - float(y0);
    for (uint32_t x = 0; x < w; ++x) {
      const float fx = std::clamp((float(x) + 0.5f) * sx - 0.5f, 0.0f, float(image.width - 1));
      const uint32_t x0 = uint32_t(fx), x1 = std::min(x0 + 1, image.width - 1);
      const float wx = fx - float(x0);
      const uint8_t* a = &image.rgb[(size_t(y0) * image.width + x0) * 3];
      const uint8_t* b = &image.rgb[(size_t(y0) * image.width + x1) * 3];
      const uint8_t* c = &image.rgb[(size_t(y1) * image.width + x0) * 3];
      const uint8_t* d = &image.rgb[(size_t(y1) * image.width + x1) * 3];
      uint8_t* o = &out.rgb[(size_t(y) * w + x) * 3];
      for (int k = 0; k < 3; ++k) {
        const float top = float(a[k]) + (float(b[k]) - float(a[k])) * wx;
        const float bottom = float(c[k]) + (float(d[k]) - float(c[k])) * wx;
        o[k] = uint8_t(std::clamp(std::round(top + (bottom - top) * wy), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

PageImage resize_for_detector(const PageImage& image, uint32_t w, uint32_t h) {
  static const bool slow = base::env_flag("VELLITH_SLOW_RESIZE");
  // An empty source skips the resampler and goes to the plain resize, which answers with black
  // pixels.
  if (!slow && image.width && image.height) {
    PageImage r = render::resample_rgb(image, w, h, false);
    if (!r.rgb.empty()) return r;
  }
  return plain_bilinear_resize(image, w, h);
}

std::vector<float> prepare_detector_input(const PageImage& image, uint32_t w, uint32_t h) {
  PageImage resized;
  const PageImage* src = &image;
  // An image already at the target size is used in place, without a copy. Its buffer length isn't
  // checked on this path, so it must hold w * h * 3 bytes.
  if (image.width != w || image.height != h) {
    resized = resize_for_detector(image, w, h);
    src = &resized;
  }
  const size_t n = size_t(w) * h;
  std::vector<float> out(3 * n);
  for (size_t i = 0; i < n; ++i) {
    // The third byte of each pixel fills the first plane and the first byte fills the last. Byte 0
    // becomes -1 and 255 becomes 1.
    out[i] = float(src->rgb[i * 3 + 2]) / 127.5f - 1.0f;
    out[n + i] = float(src->rgb[i * 3 + 1]) / 127.5f - 1.0f;
    out[2 * n + i] = float(src->rgb[i * 3]) / 127.5f - 1.0f;
  }
  return out;
}

std::expected<std::vector<TextLineBox>, std::string> run_text_detector(TextDetector& d, const PageImage& image,
                                                                       uint32_t w, uint32_t h) {
  // This buffer must stay alive until the run is over, as the tensor below is made from its
  // pointer.
  auto input = time_stage("ocr.det.prep", [&] { return prepare_detector_input(image, w, h); });
  const int64_t shape[] = {1, 3, int64_t(h), int64_t(w)};
  auto t = onnx::borrowed_tensor(input.data(), input.size(), shape, &d.session);
  if (!t) return std::unexpected(fmt::format("ocr-det: input: {}", t.error()));
  const onnx::NamedInput in[] = {{d.session.input_names()[0], &*t}};
  const std::string outs[] = {d.session.output_names().empty() ? std::string() : d.session.output_names()[0]};
  auto r = time_stage("ocr.det.net", [&] { return onnx::run_session(d.session, in, outs); });
  if (!r) return std::unexpected(fmt::format("ocr-det: run: {}", r.error()));
  if (r->empty() || (*r)[0].element_type() != onnx::ElementType::Float)
    return std::unexpected(std::string("ocr-det: output: the first output is not a float tensor"));
  const auto shp = (*r)[0].shape();
  if (shp.size() != 4)
    return std::unexpected(fmt::format("ocr-det: unexpected output shape {}", onnx::shape_text(shp)));
  const auto vals = (*r)[0].floats();
  // Negative dimensions become 0, for which detector_boxes_from_map returns no boxes. The map may
  // differ in size from the w x h input, because boxes are scaled by the ratio of image to map.
  const uint32_t mw = uint32_t(std::max<int64_t>(shp[3], 0)), mh = uint32_t(std::max<int64_t>(shp[2], 0));
  return time_stage("ocr.det.post", [&] { return detector_boxes_from_map(vals, mw, mh, image.width, image.height); });
}

namespace {
// Rounds to the nearest multiple of 32, halves upwards: 1000 is 31.25 units and gives 992, while
// 48 is 1.5 units and gives 64. Anything below 16 gives 0, which callers take as nothing to
// detect.
uint32_t side32(float v) {
  const float t = std::trunc(sat_u32(v));
  return sat_u32(std::round(t * 0.03125f) * 32.0f);
}
}  // namespace

// Enlarges until the shorter side is 736, then lets the cap override that. For 1000 x 500 the
// scale is 1.472, giving 1472 x 736; with a cap of 960 it drops to 0.96, giving 960 x 480.
// Rounding comes after the cap and can pass it slightly: a 4000 px side under a cap of 2000 ends
// as 2016.
std::pair<uint32_t, uint32_t> plain_detector_size(uint32_t w, uint32_t h, uint32_t cap) {
  if (!w || !h) return {0, 0};
  const float shorter = float(std::min(w, h)), longer = float(std::max(w, h));
  float s = shorter < 736 ? 736.0f / shorter : 1.0f;
  if (cap != 0 && longer * s > float(cap)) s = float(cap) / longer;
  return {side32(float(w) * s), side32(float(h) * s)};
}

// The same rule as plain_detector_size but with a fixed limit of 960, so 1000 x 500 gives 960 x
// 480.
std::pair<uint32_t, uint32_t> orientation_detector_size(uint32_t w, uint32_t h) {
  if (!w || !h) return {0, 0};
  const float shorter = float(std::min(w, h)), longer = float(std::max(w, h));
  float s = shorter < 736 ? 736.0f / shorter : 1.0f;
  if (longer * s > 960.0f) s = 960.0f / longer;
  return {side32(float(w) * s), side32(float(h) * s)};
}

// Picks a cap at which the line height a quarter of the way up the sorted list comes out near 20
// px. A 3000 x 2000 image with a height of 40 there and max_side 2000 gets 3000 * 20 / 40 = 1500.
// It applies only with at least four lines and a shorter side of 736 or more; otherwise the cap is
// max_side, or the longer side when that is 0.
uint32_t detector_budget_cap(uint32_t w, uint32_t h, std::span<const uint32_t> heights, uint32_t max_side) {
  uint32_t cap = max_side ? max_side : std::max(w, h);
  if (std::min(w, h) >= 736 && heights.size() >= 4) {
    const float p25 = float(heights[heights.size() / 4]);
    if (p25 > 20) {
      uint32_t b = sat_u32(std::round(float(std::max(w, h)) * 20.0f / p25));
      // Stops tall lines from shrinking the input too far: a height of 80 in the same image asks
      // for 750 and gets 960. The min below still holds the result to max_side, so a max_side of
      // 800 gives 800.
      if (b < std::min(cap, 960u)) b = 960;
      cap = std::min(cap, b);
    }
  }
  return cap;
}

std::expected<std::vector<TextLineBox>, std::string> run_text_detector_sized(TextDetector& d, const PageImage& image) {
  auto [w, h] = plain_detector_size(image.width, image.height, ocr_det_max_side_from_env());
  // A size of zero is a success with no lines, not an error; very thin strips can end here once
  // the cap has shrunk them.
  if (!w || !h) return std::vector<TextLineBox>{};
  return run_text_detector(d, image, w, h);
}

std::expected<std::vector<TextLineBox>, std::string> text_detector_budget(TextDetector& d, const PageImage& image,
                                                                          bool use_budget) {
  if (!use_budget || !ocr_det_budget_from_env()) return run_text_detector_sized(d, image);
  const uint32_t M = ocr_det_max_side_from_env();
  auto heights = time_stage("ocr.det.budget", [&] { return projection_line_heights(image); });
  const uint32_t cap = detector_budget_cap(image.width, image.height, heights, M);
  if (cap != M)
    debug_line(fmt::format("vellith-pdf: text detector budget {} px for {}\u00d7{} (p25 line {:.0f} px)", cap,
                           image.width, image.height, heights.size() >= 4 ? float(heights[heights.size() / 4]) : 0.0f));
  auto [w, h] = plain_detector_size(image.width, image.height, cap);
  if (!w || !h) return std::vector<TextLineBox>{};
  return run_text_detector(d, image, w, h);
}

// Compares boxes of different regions pairwise and drops one of each pair that covers the same
// text. Regions and boxes must share page image coordinates, and the result is in reading order.
std::vector<TextLineBox> merge_region_boxes(const std::vector<std::pair<PixelBox, std::vector<TextLineBox>>>& found,
                                            uint32_t W, uint32_t H) {
  struct Item {
    TextLineBox b;
    size_t region;
    bool marked, kept = true;
  };
  std::vector<Item> items;
  for (size_t r = 0; r < found.size(); ++r) {
    const auto& rc = found[r].first;
    for (const auto& b : found[r].second) {
      // Marks a box that ends within 1.5 px of a region side lying inside the image, since its
      // text may go on beyond that side. In an image 1000 wide, a box ending at 499 in a region
      // ending at 500 is marked; a region side on the image border marks nothing.
      const bool m = (rc.x0 != 0 && b.x0 - float(rc.x0) <= 1.5f) || (rc.y0 != 0 && b.y0 - float(rc.y0) <= 1.5f) ||
                     (rc.x1 < W && float(rc.x1) - b.x1 <= 1.5f) || (rc.y1 < H && float(rc.y1) - b.y1 <= 1.5f);
      items.push_back({b, r, m});
    }
  }
  auto area = [](const TextLineBox& b) { return std::max(b.x1 - b.x0, 0.0f) * std::max(b.y1 - b.y0, 0.0f); };
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size() && items[i].kept; ++j) {
      if (!items[j].kept || items[j].region == items[i].region) continue;
      const float ai = area(items[i].b), aj = area(items[j].b), m = std::min(ai, aj);
      if (!(m > 0)) continue;
      const float iw = std::max(std::min(items[i].b.x1, items[j].b.x1) - std::max(items[i].b.x0, items[j].b.x0), 0.0f);
      const float ih = std::max(std::min(items[i].b.y1, items[j].b.y1) - std::max(items[i].b.y0, items[j].b.y0), 0.0f);
      // The overlap is measured against the smaller box, so a fragment inside a longer line counts
      // as a duplicate. Areas 100 and 300 sharing 50 are duplicates, while sharing 49 keeps both.
      if (iw * ih < 0.5f * m) continue;
      // A cut box loses to an uncut one whatever their sizes. When both or neither are cut the
      // smaller goes, and equal areas keep the earlier one.
      if (items[i].marked != items[j].marked)
        (items[i].marked ? items[i] : items[j]).kept = false;
      else if (ai < aj)
        items[i].kept = false;
      else
        items[j].kept = false;
    }
  }
  std::vector<TextLineBox> out;
  for (const auto& it : items)
    if (it.kept) out.push_back(it.b);
  sort_text_line_boxes(out);
  return out;
}

std::expected<std::vector<TextLineBox>, std::string> detect_page_text_lines(TextDetector& d, const PageImage& image,
                                                                            std::span<const PixelBox> regions) {
  const uint32_t M = ocr_det_max_side_from_env();
  std::vector<std::pair<PixelBox, std::vector<TextLineBox>>> found;
  for (const auto& r : regions) {
    // The region is clipped first, and one left empty is skipped without a run. The clipped sides
    // are also what the merge compares with the image border.
    const uint32_t x1 = std::min(r.x1, image.width), y1 = std::min(r.y1, image.height);
    if (x1 <= r.x0 || y1 <= r.y0) continue;
    float w = float(x1 - r.x0), h = float(y1 - r.y0);
    if (M != 0 && std::max(w, h) > float(M)) {
      const float k = float(M) / std::max(w, h);
      w *= k, h *= k;
    }
    PageImage crop = crop_image(image, r.x0, r.y0, x1 - r.x0, y1 - r.y0);
    // Sides round up to a multiple of 32 and are at least 32, so 1000 x 300 runs at 1024 x 320.
    // Unlike the whole-page rule, small regions aren't enlarged to 736.
    const uint32_t W = std::max<uint32_t>(uint32_t(std::ceil(w * 0.03125f)), 1) * 32;
    const uint32_t H = std::max<uint32_t>(uint32_t(std::ceil(h * 0.03125f)), 1) * 32;
    auto boxes = run_text_detector(d, crop, W, H);
    // One failed region fails the whole call, and boxes already found are discarded.
    if (!boxes) return std::unexpected(boxes.error());
    for (auto& b : *boxes) {
      // Boxes come back in crop pixels. Corners and bounds are stored separately, so both must be
      // moved by the region's origin.
      for (auto& p : b.p) p.x += float(r.x0), p.y += float(r.y0);
      b.x0 += float(r.x0), b.x1 += float(r.x0), b.y0 += float(r.y0), b.y1 += float(r.y0);
    }
    found.push_back({{r.x0, r.y0, x1, y1}, std::move(*boxes)});
  }
  return merge_region_boxes(found, image.width, image.height);
}

std::optional<std::expected<std::vector<TextLineBox>, std::string>> detect_page_lines_stage(
    TextDetectorSlot& slot, const PageImage& image, std::span<const PixelBox> regions) {
  // The lock covers the lazy load and the whole detection, so callers sharing a slot run one after
  // another. An empty optional means there is no detector, while an error inside it means a run
  // failed.
  std::lock_guard l(slot.mu);
  TextDetector* d = text_detector_session(slot);
  if (!d) return std::nullopt;
  return time_stage("ocr.det", [&] { return detect_page_text_lines(*d, image, regions); });
}

}  // namespace vellith::pdf::ocr

namespace vellith::pdf::ocr {

std::vector<std::pair<uint32_t, std::expected<std::vector<TextLineBox>, std::string>>> detect_pages_text_lines(
    std::span<const std::pair<uint32_t, const render::PipelinePage*>> pages, std::optional<float> ocr_scale,
    TextDetector& detector) {
  std::vector<std::pair<uint32_t, std::expected<std::vector<TextLineBox>, std::string>>> out;
  for (const auto& [number, page] : pages) {
    const float e = page->render_scale;
    std::optional<float> g = ocr_scale;
    // Without a given scale, a page rendered at 1 is brought to 2000 px on its longer side, by a
    // factor of at most 3: 612 x 792 gives about 2.53, and a longer side of 400 gives 3 instead of
    // 5. A zero or NaN size fails m > 0 and leaves the image as it is.
    if (!g && e == 1.0f) {
      const float m =
          std::isnan(std::max(page->width, page->height)) ? page->width : std::max(page->width, page->height);
      if (m > 0) {
        const float t = std::min(2000.0f / m, 3.0f);
        if (std::abs(t - 1) > 0.001f) g = t;
      }
    }
    const PageImage* image = &page->page_image;
    PageImage scaled;
    // The image is already at scale e, so only the ratio g / e is applied. Boxes are then in
    // pixels of the scaled copy, not of page_image.
    if (g && std::abs(*g - e) > 0.001f && image->width >= 2) {
      scaled = render::resample_rgb(*image, std::max<uint32_t>(round_u32(float(image->width) * *g / e), 1),
                                    std::max<uint32_t>(round_u32(float(image->height) * *g / e), 1), true);
      image = &scaled;
    }
    // The budget is used only for pages rendered at another scale with no scale given, which are
    // exactly those not resampled above.
    auto r = time_stage("ocr.det", [&] { return text_detector_budget(detector, *image, !ocr_scale && e != 1.0f); });
    // A failure is stored under its page number and the other pages still run.
    out.emplace_back(number, std::move(r));
  }
  return out;
}

}  // namespace vellith::pdf::ocr
