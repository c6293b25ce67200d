/*
 * Takes a rendered page from raster and layout clusters to text cells with matching clusters, and
 * lends the same engines to standalone pictures and redaction. orient_page_image runs first and
 * may turn the raster or leave detected lines in page_line_cache; orchestrate_page_ocr consumes
 * those lines, picks regions to read, and merges the results into word_cells and text_cells before
 * settling the clusters. Engines are built on first use through ensure_ocr_engine, whose false
 * result means go on without OCR. The text detector is shared between lanes, so its mutex is held
 * around its use. Regions and cells are in page units; a scale gives pixels per unit.
 */
#include "vellith-pdf/ocr/page_ocr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/env.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/assembly/cluster_cleanup.h"
#include "vellith-pdf/assembly/refine.h"
#include "vellith-pdf/assembly/uncovered.h"
#include "vellith-pdf/layout/detection_thread.h"
#include "vellith-pdf/ocr/code_formula_model.h"
#include "vellith-pdf/ocr/util.h"
#include "vellith-pdf/render/resample.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::ocr {

namespace {

bool non_empty(const TextCell& c) { return base::has_non_space(c.text); }

float clamped_area(float l, float t, float r, float b) { return std::max(r - l, 0.0f) * std::max(b - t, 0.0f); }
// Intersection area of two boxes of any types with left, top, right and bottom fields. Disjoint
// boxes give an inverted intersection, which clamped_area turns into 0, so callers need no overlap
// test first.
template <class A, class B>
float inter_area(const A& a, const B& b) {
  return clamped_area(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom));
}
// Strict overlap: boxes that merely share an edge do not count. Spans 0..10 and 10..20 overlap by
// 0 and fail here, while contact below accepts them.
template <class A, class B>
bool positive_overlap(const A& a, const B& b) {
  return std::min(a.right, b.right) - std::max(a.left, b.left) > 0 &&
         std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > 0;
}
// Inclusive test: a shared edge or corner is enough. It suits de-duplication, where text next to
// existing text must also give way.
template <class A, class B>
bool contact(const A& a, const B& b) {
  return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}
// Unlike clamped_area this can go negative for a box inverted on one axis, so callers that divide
// by it first raise it to at least 1.
template <class A>
float raw_area(const A& a) {
  return (a.right - a.left) * (a.bottom - a.top);
}

// Has the field names the area and overlap templates expect, so computed boxes can be compared
// with cells and clusters directly.
struct Rect {
  float left, top, right, bottom;
};

bool ocr_region_label(std::string_view l) {
  return label_carries_text(l) || l == "table" || l == "document_index" || l == "page_header" || l == "page_footer";
}
bool line_container_label(std::string_view l) {
  return l == "text" || l == "code" || l == "title" || l == "table" || l == "caption" || l == "formula" ||
         l == "footnote" || l == "list_item" || l == "section_header" || l == "document_index";
}
// Works on a copy: the region handed to the recogniser is called text, while the page's own
// cluster keeps its header or footer label.
LayoutCluster as_text_region(LayoutCluster c) {
  if (c.label == "page_header" || c.label == "page_footer") c.label = "text";
  return c;
}

}  // namespace

// --- engine ---

std::expected<OcrModels, std::string> build_ocr_models(EngineChoice choice, std::string_view ppocr_language,
                                                       std::optional<std::string> tesseract_language, size_t lanes) {
  OcrModels m;
  if (choice == EngineChoice::Tesseract) {
    auto e = probe_tesseract(tesseract_options(std::move(tesseract_language)), lanes);
    if (!e) return std::unexpected(e.error());
    m.engine = std::move(*e);
  } else {
    // The two engines take their languages separately; the one belonging to the engine not chosen
    // is ignored.
    auto e = setup_ppocr_engine(ppocr_language, lanes);
    if (!e) return std::unexpected(e.error());
    m.engine = std::move(*e);
  }
  m.choice = choice;
  return m;
}

OcrModels lazy_ocr_models(EngineChoice choice, std::string ppocr_language,
                          std::optional<std::string> tesseract_language, size_t lanes) {
  OcrModels m;
  m.engine_ready = false;
  m.choice = choice;
  // The arguments are captured by value because the build runs long after this call returns, and
  // may run more than once when ensure_ocr_engine retries after a failure.
  m.build = [=]() -> std::expected<std::variant<PpocrEngine, TesseractEngine>, std::string> {
    auto b = build_ocr_models(choice, ppocr_language, tesseract_language, lanes);
    if (!b) return std::unexpected(b.error());
    return std::move(b->engine);
  };
  return m;
}

// Three outcomes: true means the engine can be used, false means carry on without OCR, and an
// error means this page must fail. The first outcome to set the note wins, since later calls leave
// a filled note alone.
std::expected<bool, std::string> ensure_ocr_engine(OcrModels& m, bool every_page) {
  if (m.engine_ready) {
    if (!m.note) m.note = "";
    return true;
  }
  // A recorded failure is final for this OcrModels: later calls return false here without running
  // the build again, so a missing model is not looked for on page after page.
  if (m.engine_unavailable) {
    if (!m.note) m.note = m.unavailable_reason;
    return false;
  }
  if (!m.build) return false;
  auto e = m.build();
  if (e) {
    m.engine = std::move(*e);
    m.engine_ready = true;
    if (!m.note) m.note = "";
    return true;
  }
  // A page that must be read fails with the cause, and the next page tries again.
  if (every_page) return std::unexpected(e.error());
  // Reached only when the page can do without OCR. Recording the failure makes it stick, whereas
  // the error return above leaves the state untouched so that another call can build again.
  m.engine_unavailable = true;
  m.unavailable_reason = e.error();
  if (!m.note) m.note = e.error();
  // The flag is shared by the whole process and exchanged atomically, so several lanes failing at
  // once still print one warning.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    const char* hint = m.choice == EngineChoice::Tesseract
                           ? "install tesseract-ocr with the language pack, or use --ocr-engine ppocr"
                           : "fetch the OCR models with scripts/install/download_dependencies.sh, or point "
                             "VELLITH_MODELS_DIR at a model pack";
    warn_line(
        fmt::format("warning: OCR model unavailable ({}); continuing without OCR — scanned pages and text inside "
                    "images will come back empty ({})",
                    e.error(), hint));
  }
  return false;
}

namespace {

// Single entry to both engines. The scale f converts the regions to pixels of the image, and the
// lines come back in the regions' units. The hint carries detector lines for the PP-OCR engine;
// the Tesseract branch does not use it. With tables set, the table variant of the reader is
// called.
std::expected<std::vector<OcrLine>, std::string> read_regions(OcrModels& m, const PageImage& image,
                                                              std::span<const LayoutCluster> regions, float f,
                                                              const std::optional<std::vector<TextLineBox>>& hint,
                                                              bool tables) {
  if (auto* t = std::get_if<TesseractEngine>(&m.engine)) {
    size_t failed = 0;
    auto lines = tables ? tesseract_table_words(*t, image, regions, f, &failed)
                        : tesseract_recognize_regions(*t, image, regions, f, &failed);
    return lines;
  }
  const auto& e = std::get<PpocrEngine>(m.engine);
  return tables ? recognize_table_lines(e, image, regions, f, hint) : recognize_lines(e, image, regions, f, hint);
}

}  // namespace

// --- orientation ---

PageImage turn_image(const PageImage& img, uint16_t a) {
  // Turns counter-clockwise by the given angle. For 90 degrees pixel (x, y) goes to (y, W - 1 -
  // x): in a 4 x 3 image the top-right pixel (3, 0) lands at (0, 0) of a 3 x 4 result. The angle
  // must be a multiple of 90, because whatever is not 0, 90 or 180 takes the 270 branch.
  a %= 360;
  if (a == 0 || img.width == 0 || img.height == 0) return img;
  const uint32_t W = img.width, H = img.height;
  PageImage out;
  // A quarter turn swaps the sides; the byte count stays the same, so the buffer size can be taken
  // from the source.
  out.width = a == 180 ? W : H;
  out.height = a == 180 ? H : W;
  out.rgb.assign(img.rgb.size(), 0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t nx, ny;
      if (a == 90)
        nx = y, ny = W - 1 - x;
      else if (a == 180)
        nx = W - 1 - x, ny = H - 1 - y;
      else
        nx = H - 1 - y, ny = x;
      std::copy_n(&img.rgb[(size_t(y) * W + x) * 3], 3, &out.rgb[(size_t(ny) * out.width + nx) * 3]);
    }
  return out;
}

namespace {

// Applies the turn of turn_image to a detected line, so the detector need not run again on the
// turned image. W and H are those of the image before the turn. Box edges are continuous
// coordinates, hence W - x here against W - 1 - x for pixel indices.
TextLineBox turn_line(const TextLineBox& l, uint16_t a, float W, float H) {
  auto f = [&](Point p) -> Point {
    if (a == 90) return {p.y, W - p.x};
    if (a == 180) return {W - p.x, H - p.y};
    return {H - p.y, p.x};
  };
  TextLineBox o;
  std::array<Point, 4> c;
  for (int k = 0; k < 4; ++k) c[k] = f(l.p[k]);
  // After a turn the old top-left corner is no longer top-left, so the corners are put back into
  // the order that TextLineBox promises.
  o.p = order_corners(c);
  // Two opposite corners are enough for the bounds, but the turn may swap which one is smaller, so
  // minimum and maximum are taken again.
  Point b0 = f({l.x0, l.y0}), b1 = f({l.x1, l.y1});
  o.x0 = std::min(b0.x, b1.x), o.x1 = std::max(b0.x, b1.x), o.y0 = std::min(b0.y, b1.y), o.y1 = std::max(b0.y, b1.y);
  o.score = l.score;
  return o;
}

// Recognises a sample of the image's lines and returns the character count with the summed
// confidence; their quotient is the mean confidence. The scale is 1 because the region and the
// lines are in pixels of this image. Without detector lines the row projection supplies them.
std::expected<std::pair<size_t, float>, std::string> score_orientation(const PageImage& image, const PpocrEngine& e,
                                                                       std::span<const TextLineBox> lines) {
  const LayoutCluster whole{"text", 1.0f, 0, 0, float(image.width), float(image.height)};
  CollectedLines c = time_stage("orient.prep", [&] {
    return lines.empty() ? project_region_line_inputs(image, std::span(&whole, 1), 1.0f)
                         : collect_region_box_inputs(image, std::span(&whole, 1), 1.0f, lines);
  });
  std::vector<size_t> order(c.inputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Picks the six widest inputs, the ones with the most text to judge by. The stable sort lets
  // earlier lines win ties, and the second sort puts the chosen indices back into their original
  // order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return c.inputs[a].width > c.inputs[b].width; });
  if (order.size() > 6) order.resize(6);
  std::sort(order.begin(), order.end());
  std::vector<RecognizerInput> kept;
  for (size_t i : order) kept.push_back(std::move(c.inputs[i]));
  auto r = time_stage("orient.score", [&] { return score_recognition(e, kept); });
  if (!r) return std::unexpected(r.error());
  // score_recognition yields the confidence sum first and the count second; the pair is swapped
  // here because the vote expects the count first.
  return std::pair{r->second, r->first};
}

}  // namespace

uint16_t orientation_vote(std::pair<size_t, float> up, std::span<const std::pair<size_t, float>, 3> cand) {
  static constexpr uint16_t kAngles[3] = {90, 180, 270};
  const float mean_up = up.first ? up.second / float(up.first) : 0.0f;
  float best_w = 0;
  size_t best_n = 0;
  uint16_t best = 0;
  // The largest summed confidence wins, not the largest mean, so a few well-read characters cannot
  // beat a full set. The strict comparison leaves ties with the smaller angle and ignores
  // candidates that read nothing.
  for (int k = 0; k < 3; ++k)
    if (cand[size_t(k)].second > best_w)
      best_w = cand[size_t(k)].second, best_n = cand[size_t(k)].first, best = kAngles[k];
  // Fewer than eight characters are too thin a basis for turning a page. This test also keeps the
  // division below away from zero.
  if (!best || best_n < 8) return 0;
  const float mean = best_w / float(best_n);
  if (mean < 0.55f || !(best_w > 1.2f * up.second)) return 0;
  // Two ways to win: a mean at least 0.1 above upright, or a mean of 0.9 with four times the
  // characters. The second covers an upright reading that is short but confident: upright (5, 4.5)
  // against (20, 18.6) gives means 0.9 and 0.93, too close for the first rule, but 20 >= 4 * 5
  // passes.
  if (mean >= 0.1f + mean_up || (mean >= 0.9f && best_n >= 4 * std::max<size_t>(up.first, 1))) return best;
  return 0;
}

// Returns the counter-clockwise turn that rights the page, or 0. A probe that fails also gives 0,
// since leaving the page alone is the fallback. The scale s is used by the Tesseract probe; the
// detector lines are used by the recogniser's probes.
uint16_t probe_page_orientation(const PageImage& image, OcrModels& m, float s, std::span<const TextLineBox> lines) {
  return time_stage("orient.detect", [&]() -> uint16_t {
    if (auto* t = std::get_if<TesseractEngine>(&m.engine)) {
      // The program's angle is the counter-clockwise turn that rights the page, as the vote's is
      // (checked on sideways pages with both probes).
      return tesseract_orientation(*t, image, s);
    }
    const auto& e = std::get<PpocrEngine>(m.engine);
    auto up = score_orientation(image, e, lines);
    if (!up) {
      debug_line(fmt::format("vellith-pdf: orientation probe failed ({}); assuming upright", up.error()));
      return 0;
    }
    const float mean_up = up->first ? up->second / float(up->first) : 0.0f;
    // A confident upright reading ends the probe early and saves turning and recognising the image
    // three more times.
    if (up->first >= 20 && mean_up >= 0.9f) {
      debug_line(
          fmt::format("vellith-pdf: orientation 0° reads {} chars at {:.2f} — upright, no probes", up->first, mean_up));
      return 0;
    }
    debug_line(fmt::format("vellith-pdf: orientation 0°: {} chars at {:.2f} (weighted {:.1f})", up->first, mean_up,
                           up->second));
    std::array<std::pair<size_t, float>, 3> cand{};
    static constexpr uint16_t kAngles[3] = {90, 180, 270};
    for (int k = 0; k < 3; ++k) {
      const uint16_t a = kAngles[k];
      // The image and its lines are turned together, so each probe crops the same text. An empty
      // line list stays empty and makes score_orientation fall back to projection on the turned
      // image.
      PageImage turned = turn_image(image, a);
      std::vector<TextLineBox> tl;
      for (const auto& l : lines) tl.push_back(turn_line(l, a, float(image.width), float(image.height)));
      auto sc = score_orientation(turned, e, tl);
      if (!sc) {
        debug_line(fmt::format("vellith-pdf: orientation probe failed ({}); assuming upright", sc.error()));
        return 0;
      }
      debug_line(fmt::format("vellith-pdf: orientation {}°: {} chars at {:.2f} (weighted {:.1f})", a, sc->first,
                             sc->first ? sc->second / float(sc->first) : 0.0f, sc->second));
      cand[size_t(k)] = *sc;
    }
    return orientation_vote(*up, cand);
  });
}

// Reads the switch on each call. Unset or blank means on, and an unknown value also means on,
// after a warning that quotes the value as it was written.
bool ocr_orientation_enabled() {
  const std::string raw = base::env("VELLITH_OCR_ORIENTATION").value_or("");
  const std::string v = ascii_lower(base::trim_unicode_space(raw));
  if (v.empty() || v == "1" || v == "on" || v == "auto" || v == "true") return true;
  if (v == "0" || v == "off" || v == "none" || v == "false") return false;
  warn_line(fmt::format("vellith-pdf: VELLITH_OCR_ORIENTATION={} is not auto|off; using auto", raw));
  return true;
}

namespace {

// (target in force, target): the OCR scale the page will be read at.
std::pair<bool, float> ocr_target_scale(std::optional<float> setting, const PipelinePage& page) {
  // An explicit setting wins outright. Without one, a page whose render scale is not 1 is read as
  // it is. Otherwise the longer side is brought to 2000 pixels, but enlarged at most three times:
  // 842 units give 2000 / 842 = 2.375, while 500 units would give 4 and are held at 3.
  if (setting) return {true, *setting};
  if (page.render_scale != 1.0f) return {false, 0.0f};
  const float m = std::isnan(page.height) ? page.width : std::max(page.width, page.height);
  // The negated test catches NaN as well as zero and negative sizes, before the division.
  if (!(m > 0)) return {false, 0.0f};
  const float g = std::min(2000.0f / m, 3.0f);
  // A factor within 0.001 of 1 is reported as not in force, which spares a pointless resampling.
  // Callers must look at the flag before using the number.
  return {std::abs(g - 1) > 0.001f, g};
}

// Counts runs of non-space code points, so one cell holding several words counts for all of them.
size_t count_words(std::string_view t) {
  size_t words = 0;
  bool in = false;
  base::utf8::for_each_code_point(t, [&](char32_t c, size_t, size_t) {
    const bool sp = base::is_unicode_space(c);
    if (!sp && !in) ++words;
    in = !sp;
  });
  return words;
}

}  // namespace

// Rights a page whose content lies sideways or upside down, before layout and OCR look at it. It
// returns success without change when the probe is switched off, the page has a real text layer,
// there is no image or no engine is available. It may resolve the pending image, rotate the page,
// and add or remove the page's entry in page_line_cache.
std::expected<void, std::string> orient_page_image(OcrModels& m, const pipeline::OcrSwitches& sw, uint32_t p,
                                                   PipelinePage& page) {
  const bool no_text = page.word_cells.empty() && page.text_cells.empty() && page.coarse_lines.empty();
  if (!ocr_orientation_enabled()) return {};
  if (!no_text) {
    size_t words = 0;
    float area = 0;
    for (const auto& c : page.word_cells) {
      if (!non_empty(c)) continue;
      words += count_words(c.text);
      // Blank cells were skipped above, so this sums only the boxes of cells with visible text.
      // Overlapping cells count twice.
      area += std::max(c.right - c.left, 0.0f) * std::max(c.bottom - c.top, 0.0f);
    }
    // A real text layer (more than a stamp or a page number) is never probed.
    if (words > 12 || area >= (page.width * 0.02f) * page.height) return {};
    if (page.pending_image) {
      auto r = render::resolve_page_image(page);
      // The handle is cleared before the result is looked at, so a failed image is not resolved a
      // second time.
      page.pending_image.reset();
      if (!r) return std::unexpected(r.error().text);
    }
  }
  // A page without a raster carries a tiny placeholder image, which has nothing to probe.
  if (page.page_image.width < 2) return {};
  auto ready = ensure_ocr_engine(m, sw.ocr_every_page);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return {};
  // Needed further down to tell whether OCR will read this very raster. Lines are in the pixels of
  // the image they were detected on, so they can be handed on only if OCR will not resample it to
  // another scale.
  const auto [in_force, target] = ocr_target_scale(sw.ocr_scale, page);
  std::vector<TextLineBox> lines;
  if (m.uses_text_detector()) {
    // Lanes share one detector, so its session is fetched and run under the lock. The lock ends
    // with this block, before the slower recognition probes.
    std::lock_guard l(m.detector->mu);
    if (TextDetector* d = text_detector_session(*m.detector)) {
      auto r = time_stage("orient.det", [&]() -> std::expected<std::vector<TextLineBox>, std::string> {
        // A page without text gets the detection that OCR itself would run, so that its lines can
        // be kept. A page with sparse text needs lines just for the vote, and is detected at a
        // size chosen for that purpose; a zero size means no lines, and the probe then uses
        // projection.
        if (no_text) return text_detector_budget(*d, page.page_image, !sw.ocr_scale && page.render_scale != 1.0f);
        auto [w, h] = orientation_detector_size(page.page_image.width, page.page_image.height);
        if (!w || !h) return std::vector<TextLineBox>{};
        return run_text_detector(*d, page.page_image, w, h);
      });
      if (r)
        lines = std::move(*r);
      else
        debug_line(fmt::format("vellith-pdf: page {}: text detection failed ({}); probing projection strips", p + 1,
                               r.error()));
    }
  }
  const uint16_t angle = probe_page_orientation(page.page_image, m, page.render_scale, lines);
  if (angle != 0) {
    debug_line(fmt::format("vellith-pdf: page {}: content rotated {}° in the raster; un-rotating before layout/OCR",
                           p + 1, angle));
    render::rotate_page_image(page, angle);
    // Lines found before the turn no longer match the raster. Dropping the entry makes the later
    // OCR detect them again.
    m.page_line_cache.erase(p);
    return {};
  }
  // The lines of an upright scanned page are its OCR's lines, when the OCR reads this very image.
  if (no_text && !lines.empty() && (!in_force || std::abs(target - page.render_scale) <= 0.001f))
    m.page_line_cache.insert_or_assign(p, std::move(lines));
  return {};
}

// --- region rules ---

float layout_label_threshold(std::string_view l) {
  // The labels named here are accepted at a lower confidence than the rest. The bound is inclusive
  // where it is applied, so a title at exactly 0.45 stays.
  return (l == "code" || l == "form" || l == "title" || l == "section_header" || l == "document_index" ||
          l == "key_value_region" || l == "checkbox_selected" || l == "checkbox_unselected")
             ? 0.45f
             : 0.5f;
}

std::vector<LayoutCluster> clusters_above_threshold(std::span<const LayoutCluster> clusters) {
  std::vector<LayoutCluster> out;
  for (const auto& c : clusters)
    if (c.confidence >= layout_label_threshold(c.label)) out.push_back(c);
  return out;
}

// Share of the non-blank cells that one accepted cluster covers by more than a fifth of the cell's
// area. Parts covered by different clusters are not added up. With no such cells the result is 1,
// so an empty page does not look badly covered.
float text_cell_coverage(std::span<const TextCell> cells, std::span<const LayoutCluster> clusters) {
  const auto kept = clusters_above_threshold(clusters);
  size_t n = 0, covered = 0;
  for (const auto& c : cells) {
    if (!non_empty(c)) continue;
    ++n;
    // The floor of 1 keeps degenerate cells from dividing by zero.
    const float a = std::max(clamped_area(c.left, c.top, c.right, c.bottom), 1.0f);
    for (const auto& k : kept)
      if (inter_area(c, k) / a > 0.2f) {
        ++covered;
        break;
      }
  }
  return n ? float(covered) / float(n) : 1.0f;
}

void drop_clusters_inside_tables(std::vector<LayoutCluster>& clusters) {
  auto is_table = [](const LayoutCluster& c) { return c.label == "table" || c.label == "document_index"; };
  // The tables are copied out first because erase_if moves elements of the vector while its
  // predicate is still comparing against them.
  std::vector<LayoutCluster> tables;
  for (const auto& c : clusters)
    if (is_table(c)) tables.push_back(c);
  if (tables.empty()) return;
  std::erase_if(clusters, [&](const LayoutCluster& c) {
    // Tables themselves stay even when nested, and so do pictures, forms and key-value regions.
    // Other clusters go once more than 80% of their area lies in a single table, since the table
    // already carries that text.
    if (c.label == "picture" || c.label == "form" || c.label == "key_value_region" || is_table(c)) return false;
    const float a = clamped_area(c.left, c.top, c.right, c.bottom);
    // A cluster without area is kept, which also avoids dividing by zero below.
    if (!(a > 0)) return false;
    return std::any_of(tables.begin(), tables.end(),
                       [&](const LayoutCluster& t) { return inter_area(c, t) / a > 0.8f; });
  });
}

// A is the page area and must be positive; the caller raises it to at least 1. A picture over more
// than 90% of the page is taken as the page's background and not as a figure.
void drop_full_page_pictures(std::vector<LayoutCluster>& clusters, float A) {
  std::erase_if(clusters, [&](const LayoutCluster& c) {
    return c.label == "picture" && clamped_area(c.left, c.top, c.right, c.bottom) / A > 0.9f;
  });
}

// Regions whose label should carry text but which no visible text-layer cell overlaps, even
// slightly. These are the ones worth reading from the image.
std::vector<LayoutCluster> text_less_regions(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells) {
  std::vector<LayoutCluster> out;
  for (const auto& c : clusters) {
    if (!ocr_region_label(c.label)) continue;
    bool has = false;
    for (const auto& w : cells)
      if (non_empty(w) && positive_overlap(w, c)) {
        has = true;
        break;
      }
    if (!has) out.push_back(as_text_region(c));
  }
  return out;
}

// Tells whether a cluster that has some text still sits on an image whose own text the layer
// lacks. An image box is ordered left, top, right, bottom, as the cluster is. One qualifying image
// is enough.
bool lies_on_sparse_image(const LayoutCluster& c, std::span<const Box> images, std::span<const TextCell> cells) {
  const float A = std::max(raw_area(c), 1.0f);
  for (const auto& b : images) {
    const Rect I{std::max(c.left, b[0]), std::max(c.top, b[1]), std::min(c.right, b[2]), std::min(c.bottom, b[3])};
    const float iw = I.right - I.left, ih = I.bottom - I.top;
    // The image must cover at least half the cluster, or it says little about the cluster's
    // content.
    if (!(iw > 0 && ih > 0) || iw * ih < 0.5f * A) continue;
    std::vector<float> heights;
    float covered = 0;
    for (const auto& w : cells) {
      if (!non_empty(w) || !positive_overlap(w, I)) continue;
      heights.push_back(w.bottom - w.top);
      covered += inter_area(w, I);
    }
    // No visible cell falls on the shared part, so the cluster's text lies beside the image and
    // the image part is unread.
    if (heights.empty()) return true;
    // strong_order is a total order even with NaN heights, which a plain less-than is not, and
    // std::sort needs a consistent order.
    std::sort(heights.begin(), heights.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
    const float m = heights[heights.size() / 2];
    // The middle height stands for a line of text. An image part no thicker than two such lines
    // has no room for missing text around the words, so it is passed over.
    if (std::min(iw, ih) <= 2 * m) continue;
    // Little text on a large image marks it as unread. On a 200 x 100 part, words covering 1500
    // give 0.075 and qualify; 2500 give 0.125 and do not.
    if (covered / (iw * ih) < 0.1f) return true;
  }
  return false;
}

// Complements text_less_regions: a cluster must hold visible text to get in here and must hold
// none to get in there, so joining the two lists repeats no cluster.
std::vector<LayoutCluster> image_covered_regions(std::span<const LayoutCluster> clusters,
                                                 std::span<const TextCell> cells, std::span<const Box> images) {
  std::vector<LayoutCluster> out;
  for (const auto& c : clusters) {
    if (!ocr_region_label(c.label)) continue;
    bool has = false;
    for (const auto& w : cells)
      if (non_empty(w) && positive_overlap(w, c)) {
        has = true;
        break;
      }
    if (has && lies_on_sparse_image(c, images, cells)) out.push_back(as_text_region(c));
  }
  return out;
}

// Pictures worth reading as text regions: at least 5% of the page area A and holding no visible
// word by more than half. On a 600 x 800 page a 100 x 200 picture is 20000 / 480000, about 4.2%,
// and is skipped. On a text page a nearby caption also rules a picture out.
std::vector<LayoutCluster> picture_ocr_regions(std::span<const LayoutCluster> clusters, std::span<const TextCell> cells,
                                               float A, bool text_page) {
  std::vector<LayoutCluster> out;
  for (const auto& c : clusters) {
    if (c.label != "picture" || raw_area(c) / A < 0.05f) continue;
    bool holds = false;
    for (const auto& w : cells)
      if (non_empty(w) && inter_area(w, c) / std::max(raw_area(w), 1.0f) > 0.5f) {
        holds = true;
        break;
      }
    if (holds) continue;
    if (text_page) {
      bool captioned = false;
      for (const auto& k : clusters) {
        // The caption must share some width with the picture; one in the next column does not
        // count.
        if (k.label != "caption" || !(std::min(k.right, c.right) > std::max(k.left, c.left))) continue;
        // One of the gaps is non-negative when the caption lies wholly below or above the picture,
        // and it may be up to 25 units. A caption overlapping the picture vertically has both gaps
        // negative and does not count.
        const float below = k.top - c.bottom, above = c.top - k.bottom;
        if ((below >= 0 && below <= 25) || (above >= 0 && above <= 25)) captioned = true;
      }
      if (captioned) continue;
    }
    out.push_back({"text", c.confidence, c.left, c.top, c.right, c.bottom});
  }
  return out;
}

// Turns regions into pixel boxes with a margin, so lines that stick out of a region are still seen
// whole. The margin is half the region's height, held between 4 and 24 units, then scaled: for a
// region from 100 to 112 at f = 2 it is 12 pixels, giving rows 188 to 236. Right and bottom are
// not clamped to the image here.
std::vector<PixelBox> detector_crop_boxes(std::span<const LayoutCluster> regions, float f) {
  std::vector<PixelBox> out;
  for (const auto& r : regions) {
    const float pad = std::min(std::max((r.bottom - r.top) / 2, 4.0f), 24.0f) * f;
    out.push_back({sat_u32(std::max(r.left * f - pad, 0.0f)), sat_u32(std::max(r.top * f - pad, 0.0f)),
                   sat_u32(std::ceil(r.right * f + pad)), sat_u32(std::ceil(r.bottom * f + pad))});
  }
  return out;
}

// Detected lines that the region pass left unread, as text regions of their own. A line is kept if
// cells cover at most 30% of it, no text-bearing cluster holds more than half of it, and no line
// kept earlier covers more than 30% of it. Lines inside pictures can therefore still qualify.
std::vector<LayoutCluster> missed_detector_lines(std::span<const TextLineBox> lines, float f,
                                                 std::span<const LayoutCluster> clusters,
                                                 std::span<const TextCell> cells) {
  std::vector<LayoutCluster> kept;
  for (const auto& l : lines) {
    // Detector lines are in pixels of the OCR image; clusters and cells are in page units.
    // Dividing by f brings them together.
    const Rect B{l.x0 / f, l.y0 / f, l.x1 / f, l.y1 / f};
    const float u = std::max(raw_area(B), 1.0f);
    bool inside = false;
    for (const auto& c : clusters)
      if (line_container_label(c.label) && inter_area(c, B) / u > 0.5f) {
        inside = true;
        break;
      }
    float covered = 0;
    // The cells' shares are added up, since one line is usually covered by several words, none of
    // which would pass alone.
    for (const auto& w : cells) covered += inter_area(w, B);
    bool dup = false;
    for (const auto& k : kept)
      if (inter_area(k, B) / u > 0.3f) {
        dup = true;
        break;
      }
    if (dup) continue;
    if (covered / u <= 0.3f && !inside) kept.push_back({"text", l.score, B.left, B.top, B.right, B.bottom});
  }
  return kept;
}

// The text layer has priority over OCR: a line goes as soon as it touches any cell, blank ones
// included, so the same text does not appear twice.
void drop_lines_on_text_layer(std::vector<OcrLine>& lines, std::span<const TextCell> cells) {
  std::erase_if(lines, [&](const OcrLine& l) {
    const Rect b{l.x0, l.y0, l.x1, l.y1};
    for (const auto& c : cells)
      if (contact(b, c)) return true;
    return false;
  });
}

// Keeps the cells that no picture holds by more than half. Called after pictures made of text have
// become text clusters, so their lines come through while text of real figures stays out of the
// page.
std::vector<TextCell> readd_cells_outside_pictures(std::span<const TextCell> cells,
                                                   std::span<const LayoutCluster> clusters) {
  std::vector<TextCell> out;
  for (const auto& c : cells) {
    bool in = false;
    for (const auto& k : clusters)
      if (k.label == "picture" && inter_area(c, k) / std::max(raw_area(c), 1.0f) > 0.5f) in = true;
    if (!in) out.push_back(c);
  }
  return out;
}

// Gives a cell its own text cluster if no suitable cluster covers more than a fifth of it.
// Clusters added here join the search for the cells that follow, so overlapping cells do not each
// produce one. Confidence 0 marks a cluster that did not come from the model.
void add_clusters_for_uncovered_cells(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  for (const auto& c : cells) {
    if (!non_empty(c)) continue;
    const float a = std::max(clamped_area(c.left, c.top, c.right, c.bottom), 1.0f);
    bool covered = false;
    for (const auto& k : clusters) {
      // A table's words are its cells' text; a text cluster of their own would read them twice.
      if (k.label == "picture" || k.label == "form" || k.label == "key_value_region") continue;
      if (inter_area(c, k) / a > 0.2f) {
        covered = true;
        break;
      }
    }
    if (!covered) clusters.push_back({"text", 0.0f, c.left, c.top, c.right, c.bottom});
  }
}

std::string cluster_text(const LayoutCluster& c, std::span<const TextCell> cells) {
  // Joins, in cell order, the cells that lie more than half inside the cluster, separated by
  // single spaces.
  std::string out;
  for (const auto& w : cells) {
    if (!non_empty(w)) continue;
    if (inter_area(w, c) / std::max(clamped_area(w.left, w.top, w.right, w.bottom), 1.0f) <= 0.5f) continue;
    if (!out.empty()) out += ' ';
    out += trim_text(w.text);
  }
  // These two bytes are a soft hyphen in UTF-8. At the very end it joins nothing and is cut off.
  if (out.ends_with("\xC2\xAD")) out.resize(out.size() - 2);
  return out;
}

// Removes small, doubtful pictures without text from pages that clearly have text elsewhere. It
// does nothing without visible cells, because on a scanned page the lack of text says nothing
// about a picture.
void prune_textless_pictures(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells, float w, float h) {
  if (clusters.empty() || std::none_of(cells.begin(), cells.end(), non_empty)) return;
  size_t texts = 0;
  for (const auto& c : clusters)
    if (c.label != "picture" && base::has_non_space(cluster_text(c, cells))) ++texts;
  // At least two other clusters must carry text before the page counts as a text page for this
  // purpose.
  if (texts < 2) return;
  const float A = std::max(w * h, 1.0f);
  std::erase_if(clusters, [&](const LayoutCluster& c) {
    // A picture stays if the model was at least 50% sure of it or if it fills a quarter of the
    // page or more.
    if (c.label != "picture" || c.confidence >= 0.5f || !(clamped_area(c.left, c.top, c.right, c.bottom) / A < 0.25f))
      return false;
    for (const auto& x : cells)
      if (non_empty(x) && inter_area(x, c) / std::max(clamped_area(x.left, x.top, x.right, x.bottom), 1.0f) > 0.5f)
        return false;
    return true;
  });
}

// Removes the table clusters and lets their cells form text clusters, so the words survive without
// a table structure. The erasure has to come first, or the tables would still cover those cells.
void dissolve_tables_without_model(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  if (std::none_of(clusters.begin(), clusters.end(), [](const LayoutCluster& c) { return is_table_label(c.label); }))
    return;
  std::erase_if(clusters, [](const LayoutCluster& c) { return is_table_label(c.label); });
  add_clusters_for_uncovered_cells(clusters, cells);
}

// Tables drawn as part of a picture: no visible cell lies more than half inside the table, and
// some picture holds more than half of it.
std::vector<LayoutCluster> tables_in_pictures(std::span<const LayoutCluster> clusters,
                                              std::span<const TextCell> cells) {
  std::vector<LayoutCluster> out;
  for (const auto& t : clusters) {
    if (!is_table_label(t.label)) continue;
    bool holds = false;
    for (const auto& w : cells)
      if (non_empty(w) && inter_area(w, t) / std::max(raw_area(w), 1.0f) > 0.5f) {
        holds = true;
        break;
      }
    if (holds) continue;
    for (const auto& p : clusters)
      if (p.label == "picture" && inter_area(p, t) / std::max(raw_area(t), 1.0f) > 0.5f) {
        out.push_back(t);
        // One enclosing picture is enough; stopping here keeps a table from being listed twice.
        break;
      }
  }
  return out;
}

// --- the page ---

std::pair<const PageImage*, float> rescale_for_ocr(std::optional<PageImage>& slot, const PageImage& image, float s,
                                                   std::optional<float> ocr_scale) {
  // Returns the image to read and its pixels per unit. Within 0.001 of the wanted scale, or for a
  // placeholder, that is the original image; otherwise it is the copy in slot. The pointer refers
  // to one of the two, so both must outlive its use.
  if (!ocr_scale || !(std::abs(*ocr_scale - s) > 0.001f) || image.width < 2) return {&image, s};
  const float b = *ocr_scale;
  // The slot is filled once and reused by later passes without checking its origin, so one slot
  // must serve a single image and a single scale. An 842 pixel side at scale 1 with target 2.375
  // becomes 1999.75, rounded to 2000.
  if (!slot) {
    const uint32_t w = std::max<uint32_t>(round_u32(float(image.width) * b / s), 1);
    const uint32_t h = std::max<uint32_t>(round_u32(float(image.height) * b / s), 1);
    // The wide (Catmull-Rom) kernel keeps the strokes of an enlarged page sharp enough for the
    // recogniser to see the gaps between words.
    slot = render::resample_rgb(image, w, h, true);
  }
  return {&*slot, b};
}

// Reads one box of the page, given in page units, by itself. The result is empty when the box is
// too small or there is no engine. The page is not changed.
std::expected<std::vector<TextCell>, std::string> ocr_region(OcrModels& m, const PipelinePage& page,
                                                             const std::array<float, 4>& box,
                                                             std::optional<float> ocr_scale, bool every_page) {
  const float c = page.render_scale;
  const PageImage& img = page.page_image;
  auto px = [](float v, uint32_t limit) { return std::min(sat_u32(v), limit); };
  // The box is rounded outward to whole pixels and clamped to the image, so strokes on its border
  // are kept. A crop under two pixels either way has nothing to read.
  const uint32_t x0 = px(std::floor(box[0] * c), img.width), y0 = px(std::floor(box[1] * c), img.height);
  const uint32_t x1 = px(std::ceil(box[2] * c), img.width), y1 = px(std::ceil(box[3] * c), img.height);
  if (x1 < x0 + 2 || y1 < y0 + 2) return std::vector<TextCell>{};
  const PageImage crop = crop_image(img, x0, y0, x1 - x0, y1 - y0);
  std::optional<PageImage> slot;
  const auto [im, f] = rescale_for_ocr(slot, crop, c, ocr_scale);
  const LayoutCluster whole{"text", 1.0f, 0, 0, float(x1 - x0) / c, float(y1 - y0) / c};
  // Recognised lines are relative to the crop, so its origin is added back. The origin comes from
  // the rounded pixel, not from the box: at 2 pixels per unit a left edge of 10.3 starts at pixel
  // 20, giving an offset of 10.
  const float dx = float(x0) / c, dy = float(y0) / c;
  std::optional<std::vector<TextLineBox>> hint;
  if (m.uses_text_detector()) {
    std::lock_guard l(m.detector->mu);
    if (TextDetector* d = text_detector_session(*m.detector)) {
      // A failed detection is dropped: recognition then finds its own lines.
      auto r = run_text_detector_sized(*d, *im);
      // Detector lines become a hint only if the environment selects them and there are some;
      // otherwise the recogniser is left to find lines itself.
      if (r && !r->empty() && ocr_lines_from_env() == OcrLines::Detector) hint = std::move(*r);
    }
  }
  auto e = ensure_ocr_engine(m, every_page);
  if (!e) return std::unexpected(e.error());
  if (!*e) return std::vector<TextCell>{};
  auto lines = read_regions(m, *im, std::span(&whole, 1), f, hint, false);
  if (!lines) return std::unexpected(lines.error());
  std::vector<TextCell> out;
  for (const auto& l : *lines) out.push_back({l.text, l.x0 + dx, l.y0 + dy, l.x1 + dx, l.y1 + dy});
  return out;
}

namespace {

TextCell as_cell(const OcrLine& l) { return {l.text, l.x0, l.y0, l.x1, l.y1}; }

// Appends to both lists in step, so entry i of confidences belongs to entry i of records as far as
// this function fills them.
void record(pipeline::PageOcrOutcome& out, const std::vector<OcrLine>& lines) {
  for (const auto& l : lines) {
    out.confidences.push_back(l.confidence);
    out.records.push_back({l.text, l.x0, l.y0, l.x1, l.y1, l.confidence});
  }
}

bool text_layer_is_broken(std::span<const TextCell> cells) {
  // Mostly replacement characters or glyph-name runs: the layer reads as garbage.
  size_t bad = 0, n = 0;
  for (const auto& c : cells) {
    if (!non_empty(c)) continue;
    ++n;
    if (c.text.find("\xEF\xBF\xBD") != std::string::npos || c.text.find("/G") != std::string::npos ||
        c.text.find("(cid:") != std::string::npos)
      ++bad;
  }
  // A strict majority of the visible cells must be bad: 2 of 4 is not enough, 3 of 4 is. Without
  // visible cells the layer does not count as broken.
  return n > 0 && bad * 2 > n;
}

// Scores one cell from 0 to 1. A replacement character gives 0 at once. One or two glyph-name runs
// are forgiven; from three on each costs 0.1, so 3 runs give 0.7 and 10 or more give 0.
float cell_text_quality(std::string_view t) {
  if (t.find("\xEF\xBF\xBD") != std::string_view::npos) return 0.0f;
  size_t runs = 0, pos = 0;
  while ((pos = t.find("/G", pos)) != std::string_view::npos) ++runs, pos += 2;
  return runs < 3 ? 1.0f : std::max(0.0f, 1.0f - 0.1f * float(runs));
}

// Sorts its own copy and interpolates between the two neighbours of the wanted position. For 0, 1,
// 1 and p = 0.1 the position is 0.2, so the result is 0 * 0.8 + 1 * 0.2 = 0.2. An empty list has
// no percentile.
std::optional<double> percentile(std::vector<double> v, double p) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const double pos = p * double(v.size() - 1);
  const size_t lo = size_t(std::floor(pos)), hi = size_t(std::ceil(pos));
  if (lo == hi) return v[lo];
  return v[lo] * (1 - (pos - double(lo))) + v[hi] * (pos - double(lo));
}

std::string debug_lines(std::span<const TextLineBox> lines) {
  std::string s = "[";
  for (size_t i = 0; i < lines.size(); ++i)
    s += fmt::format("{}({:.1f}, {:.1f}, {:.1f}, {:.1f}, {:.2f})", i ? ", " : "", std::round(lines[i].x0),
                     std::round(lines[i].y0), std::round(lines[i].x1), std::round(lines[i].y1), lines[i].score);
  return s + "]";
}

}  // namespace

// Runs the passes in a fixed order, each depending on the cells and clusters the earlier ones
// left. A page with a text layer has just its gaps read; a page without one is read whole. On
// success the outcome holds the final clusters and the page its final cells. On an error the page
// may already be changed.
std::expected<pipeline::PageOcrOutcome, std::string> orchestrate_page_ocr(OcrModels& m, const pipeline::OcrSwitches& sw,
                                                                          uint32_t p, PipelinePage& page,
                                                                          std::vector<LayoutCluster> clusters) {
  pipeline::PageOcrOutcome out;
  const uint32_t n = p + 1;
  // The engine, made on the first pass that needs it; none skips the pass.
  auto engine = [&]() -> std::expected<bool, std::string> {
    auto r = ensure_ocr_engine(m, sw.ocr_every_page);
    // The switch belongs to the request and the engine lives on between pages, so it is set again
    // each time the engine is asked for.
    if (r && *r)
      if (auto* e = std::get_if<PpocrEngine>(&m.engine)) e->textline_orientation = sw.textline_orientation;
    return r;
  };
  auto failed = [&](const std::string& e) { return std::unexpected(fmt::format("page {}: {}", n, e)); };
  // 1-2: the text layer's quality, and whether it is garbage to be read again.
  if (!page.word_cells.empty()) {
    std::vector<double> q;
    for (const auto& c : page.word_cells) q.push_back(cell_text_quality(c.text));
    // A low percentile is used so that a minority of bad cells pulls the score down, where a
    // median would hide them.
    out.text_layer_score = percentile(q, 0.1);
  }
  bool replace = false;
  if (!sw.ocr_every_page && sw.broken_text_layer_ocr && out.text_layer_score && text_layer_is_broken(page.word_cells)) {
    // The engine is secured before the text layer is given up. If none is available the broken
    // text stays, as it is better than an empty page.
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    if (*e) {
      replace = true;
      out.text_layer_score = 0.0;
      debug_line(fmt::format("vellith-pdf: page {}: broken text layer — replaced by full-page OCR", n));
    }
  }
  // 3: the OCR scale.
  const float s = page.render_scale;
  const auto [rescale, scale] = ocr_target_scale(sw.ocr_scale, page);
  const std::optional<float> target = rescale ? std::optional<float>(scale) : std::nullopt;
  if (replace || sw.ocr_every_page) {
    // Emptying the layer is what sends the page down the full-page branch below, which is chosen
    // by word_cells being empty.
    page.word_cells.clear();
    page.coarse_lines.clear();
    page.text_cells.clear();
  }
  auto wait_image = [&]() -> std::expected<void, std::string> {
    // Clearing the handle makes this cheap to call before each pass that needs pixels: after the
    // first call there is nothing left to wait for.
    if (!page.pending_image) return {};
    auto r = render::resolve_page_image(page);
    page.pending_image.reset();
    if (!r) return std::unexpected(r.error().text);
    return {};
  };
  // A page without text is certain to need its raster. A text page waits until a pass really asks
  // for it.
  if (page.word_cells.empty())
    if (auto r = wait_image(); !r) return std::unexpected(r.error());
  // 6: clusters from the 8-bit model that miss most of a real text layer are asked of the
  // full-precision model once; its answer is kept only when it covers strictly more.
  if (sw.layout_model && !page.word_cells.empty()) {
    const size_t n_text = size_t(std::count_if(page.word_cells.begin(), page.word_cells.end(), non_empty));
    const float c = text_cell_coverage(page.word_cells, clusters);
    // Small text layers are left out, since a few stray cells would make the share jump about. A
    // second run of the model must be worth its cost.
    if (n_text > 14 && c < 0.5f) {
      const bool layout_image = page.layout_image.has_value();
      const pipeline::LayoutInput in{layout_image ? &*page.layout_image : &page.page_image, !layout_image, page.width,
                                     page.height};
      auto again = sw.layout_model->predict_full_precision(in);
      if (!again) return failed(again.error());
      if (*again) {
        const float c2 = text_cell_coverage(page.word_cells, **again);
        // Equal coverage keeps the first answer. The coverage test applies the label thresholds
        // itself, so both answers are compared by the clusters that would survive.
        if (c2 > c) {
          debug_line(fmt::format(
              "vellith-pdf: page {}: int8 layout covered {:.0f}% of the text cells; the fp32 retry covers {:.0f}% — "
              "using it",
              n, c * 100, c2 * 100));
          clusters = std::move(**again);
          if (auto r = wait_image(); !r) return std::unexpected(r.error());
        }
      }
    }
  }
  if (base::env_flag("VELLITH_DEBUG_REGIONS"))
    for (const auto& c : clusters)
      warn_line(fmt::format("DBG raw {} {:.2f} [{:.2f},{:.2f},{:.2f},{:.2f}]", c.label, c.confidence, c.left, c.top,
                            c.right, c.bottom));
  // Applied after the possible second model run, so whichever answer was chosen passes the same
  // thresholds.
  clusters = clusters_above_threshold(clusters);
  const float w = page.width, h = page.height, A = std::max(w * h, 1.0f);
  // 9: page assembly's clean-ups of the layout clusters before any text is read.
  drop_full_page_pictures(clusters, A);
  assembly::dedupe_picture_clusters(clusters);
  clusters = assembly::clean_layout_clusters(std::move(clusters));
  assembly::add_uncovered_cell_clusters(clusters, page.word_cells);
  prune_textless_pictures(clusters, page.word_cells, w, h);
  // Comes after the clusters for uncovered cells have been added, so that those lying inside a
  // table are removed as well.
  drop_clusters_inside_tables(clusters);
  assembly::relabel_wide_page_footers(clusters, w);
  // Fixed here, before OCR adds words of its own. Later passes rely on it to know whether the page
  // had a text layer, which word_cells alone could no longer tell them.
  const bool text_page = !page.word_cells.empty();
  // One rescaled raster for all passes of this page. They may share it because each passes the
  // same image and the same target.
  std::optional<PageImage> slot;
  std::vector<TextCell> picture_cells, line_cells, detector_cells;
  const bool want_det = ocr_lines_from_env() == OcrLines::Detector;
  if (text_page) {
    std::vector<LayoutCluster> regions = text_less_regions(clusters, page.word_cells);
    if (!page.image_boxes.empty()) {
      auto more = image_covered_regions(clusters, page.word_cells, page.image_boxes);
      regions.insert(regions.end(), more.begin(), more.end());
    }
    // With no region to read, the engine is not even asked for, so a complete text page does not
    // load a model.
    auto e = regions.empty() ? std::expected<bool, std::string>(false) : engine();
    if (!e) return std::unexpected(e.error());
    if (*e) {
      if (auto r = wait_image(); !r) return std::unexpected(r.error());
      const auto [im, f] = rescale_for_ocr(slot, page.page_image, s, target);
      std::optional<std::vector<TextLineBox>> hint;
      // Three states: empty when no detector is in use, an error when detection failed, otherwise
      // lines. A failure costs only the hint, and the regions are still read.
      std::optional<std::expected<std::vector<TextLineBox>, std::string>> d;
      if (m.uses_text_detector()) d = detect_page_lines_stage(*m.detector, *im, detector_crop_boxes(regions, f));
      if (d && !*d)
        debug_line(fmt::format("vellith-pdf: page {}: text detection failed ({}); keeping the region-scoped OCR only",
                               n, d->error()));
      else if (d && want_det && !(*d)->empty())
        hint = std::move(**d);
      // A copy of the text layer as it was before OCR. The table pass below must be compared with
      // this, because word_cells will by then hold the lines just read and they would knock out
      // the table's words.
      const std::vector<TextCell> layer = page.word_cells;
      auto lines = time_stage("ocr.page", [&] { return read_regions(m, *im, regions, f, hint, false); });
      if (!lines) return failed(lines.error());
      drop_lines_on_text_layer(*lines, layer);
      debug_line(fmt::format("vellith-pdf: page {}: {} text-less layout region(s) OCR'd, {} line(s)", n, regions.size(),
                             lines->size()));
      record(out, *lines);
      for (const auto& l : *lines) page.word_cells.push_back(as_cell(l)), page.text_cells.push_back(as_cell(l));
      // If a table is among the regions, they are read a second time with the table reader,
      // because filling table cells needs separate words where the first pass gave lines.
      if (std::any_of(regions.begin(), regions.end(), [](const LayoutCluster& r) { return is_table_label(r.label); })) {
        auto t = time_stage("ocr.table_words", [&] { return read_regions(m, *im, regions, f, hint, true); });
        if (!t) return failed(t.error());
        drop_lines_on_text_layer(*t, layer);
        record(out, *t);
        std::vector<TextCell> words;
        for (const auto& l : *t) words.push_back(as_cell(l));
        page.word_cells.insert(page.word_cells.end(), words.begin(), words.end());
        // Line cells that the words touch give way to the words.
        std::vector<TextCell> kept;
        // text_cells must not hold both a line and its words. word_cells keeps both.
        for (const auto& c : page.text_cells)
          if (std::none_of(words.begin(), words.end(), [&](const TextCell& x) { return contact(c, x); }))
            kept.push_back(c);
        kept.insert(kept.end(), words.begin(), words.end());
        page.text_cells = std::move(kept);
      }
    }
  } else {
    // Full-page OCR: every region, then the detected lines no region covered.
    assembly::dedupe_text_clusters(clusters);
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    std::vector<TextLineBox> detected;
    if (*e) {
      const auto [im, f] = rescale_for_ocr(slot, page.page_image, s, target);
      // The lines may already be there, from the orientation probe or from detection run beside
      // the layout model. The entry is taken out as it is used. A stored error is logged and
      // detection is not tried again for this page.
      if (auto it = m.page_line_cache.find(p); it != m.page_line_cache.end()) {
        if (it->second)
          detected = std::move(*it->second);
        else
          debug_line(fmt::format("vellith-pdf: page {}: text detection failed ({}); keeping the region-scoped OCR only",
                                 n, it->second.error()));
        m.page_line_cache.erase(it);
      } else if (m.uses_text_detector()) {
        // Held for the session lookup and the detection, as other lanes use the same detector.
        std::lock_guard l(m.detector->mu);
        if (TextDetector* d = text_detector_session(*m.detector)) {
          auto r = time_stage("ocr.det", [&] { return text_detector_budget(*d, *im, !rescale && s != 1.0f); });
          if (r)
            detected = std::move(*r);
          else
            debug_line(fmt::format(
                "vellith-pdf: page {}: text detection failed ({}); keeping the region-scoped OCR only", n, r.error()));
        }
      }
      debug_line(
          fmt::format("vellith-pdf: page {}: OCR image {}x{} at {:.3f} px per point", n, im->width, im->height, f));
    }
    debug_line(fmt::format("vellith-pdf: page {}: text detector found {} line(s): {}", n, detected.size(),
                           debug_lines(detected)));
    if (*e) {
      const auto [im, f] = rescale_for_ocr(slot, page.page_image, s, target);
      std::optional<std::vector<TextLineBox>> hint;
      // Copied, not moved: the full list is needed again below to find the lines the regions
      // missed.
      if (want_det && !detected.empty()) hint = detected;
      auto lines = time_stage("ocr.page", [&] { return read_regions(m, *im, clusters, f, hint, false); });
      if (!lines) return failed(lines.error());
      record(out, *lines);
      page.word_cells.clear();
      for (const auto& l : *lines) page.word_cells.push_back(as_cell(l));
      if (std::any_of(clusters.begin(), clusters.end(),
                      [](const LayoutCluster& c) { return is_table_label(c.label); })) {
        auto t = time_stage("ocr.table_words", [&] { return read_regions(m, *im, clusters, f, hint, true); });
        if (!t) return failed(t.error());
        record(out, *t);
        for (const auto& l : *t) page.word_cells.push_back(as_cell(l)), line_cells.push_back(as_cell(l));
      }
      std::vector<LayoutCluster> missed;
      // Three cases: detected lines are checked against what was read; with neither lines nor
      // clusters the whole page becomes one region; with clusters but no lines there is nothing to
      // compare, and the list stays empty.
      if (!detected.empty())
        missed = missed_detector_lines(detected, f, clusters, page.word_cells);
      else if (clusters.empty())
        missed.push_back({"text", 1.0f, 0, 0, w, h});  // no detector: projection lines of the page
      debug_line(fmt::format("vellith-pdf: page {}: {} of {} detected line(s) not covered by the region pass", n,
                             missed.size(), detected.size()));
      if (!missed.empty()) {
        // Each missed line is its own region; with no detector lines the projection finder splits it.
        auto ml = time_stage("ocr.det_lines", [&] { return read_regions(m, *im, missed, f, std::nullopt, false); });
        if (!ml) return failed(ml.error());
        record(out, *ml);
        for (const auto& l : *ml) {
          page.word_cells.push_back(as_cell(l)), line_cells.push_back(as_cell(l));
          // Remembered separately because these lines lie outside the existing clusters and will
          // need clusters of their own.
          detector_cells.push_back(as_cell(l));
        }
      }
    }
    // Picture text is not included yet; it is appended further down.
    page.text_cells = page.word_cells;
  }
  // C1: pictures large enough and without text-layer text.
  auto pictures = picture_ocr_regions(clusters, page.word_cells, A, text_page);
  if (!pictures.empty()) {
    auto e = engine();
    if (!e) return std::unexpected(e.error());
    if (*e) {
      if (auto r = wait_image(); !r) return std::unexpected(r.error());
      const auto [im, pf] = rescale_for_ocr(slot, page.page_image, s, target);
      auto lines = time_stage("ocr.pictures", [&] { return read_regions(m, *im, pictures, pf, std::nullopt, false); });
      if (!lines) return failed(lines.error());
      if (!text_page) record(out, *lines);
      for (const auto& l : *lines) picture_cells.push_back(as_cell(l));
      // The picture cells form the tail of word_cells. The text-page branch below cuts exactly
      // that many cells off the end, so nothing may be added or reordered in between.
      page.word_cells.insert(page.word_cells.end(), picture_cells.begin(), picture_cells.end());
    }
  }
  // C2: a picture that is really rows of text becomes text clusters.
  assembly::text_pictures_to_clusters(clusters, page.word_cells);
  // C3: the text-less page's new cells get clusters of their own; on a text page, what still lies
  // inside a picture stays the picture's.
  if (!text_page) {
    if (!picture_cells.empty() || !detector_cells.empty()) {
      assembly::add_uncovered_cell_clusters(clusters, picture_cells);
      assembly::add_uncovered_cell_clusters(clusters, detector_cells);
      // Run again because the clusters just added for picture and detector lines may fall inside a
      // table.
      drop_clusters_inside_tables(clusters);
    }
    page.text_cells.insert(page.text_cells.end(), picture_cells.begin(), picture_cells.end());
  } else if (!picture_cells.empty()) {
    // On a text page the picture cells were added on trial so that text pictures could be
    // recognised. They are all taken out, and those no longer inside a picture cluster are put
    // back.
    page.word_cells.erase(page.word_cells.end() - std::ptrdiff_t(picture_cells.size()), page.word_cells.end());
    const auto keep = readd_cells_outside_pictures(picture_cells, clusters);
    page.word_cells.insert(page.word_cells.end(), keep.begin(), keep.end());
    page.text_cells.insert(page.text_cells.end(), keep.begin(), keep.end());
  }
  // C4: the text inside each picture, for the picture item.
  if (text_page && sw.picture_text_ocr)
    for (const auto& c : clusters) {
      // The clusters are walked after text pictures were converted, so this reads just the
      // pictures that remain.
      if (c.label != "picture") continue;
      if (auto r = wait_image(); !r) return std::unexpected(r.error());
      auto cells = time_stage("ocr.picture_text", [&] {
        return ocr_region(m, page, {c.left, c.top, c.right, c.bottom}, target, sw.ocr_every_page);
      });
      if (!cells) return failed(cells.error());
      // This text goes to picture_text and not to the page's cells, so it does not mix with the
      // running text. No confidence comes back through a cell, hence the 0.
      for (const auto& x : *cells) out.picture_text.push_back({x.text, x.left, x.top, x.right, x.bottom, 0.0f});
    }
  // C5: tables drawn inside pictures, read word by word.
  if (text_page)
    if (auto tables = tables_in_pictures(clusters, page.word_cells); !tables.empty()) {
      auto e = engine();
      if (!e) return std::unexpected(e.error());
      if (*e) {
        if (auto r = wait_image(); !r) return std::unexpected(r.error());
        const auto [im, f] = rescale_for_ocr(slot, page.page_image, s, target);
        auto t = time_stage("ocr.table_words", [&] { return read_regions(m, *im, tables, f, std::nullopt, true); });
        if (!t) return failed(t.error());
        record(out, *t);
        for (const auto& l : *t) page.word_cells.push_back(as_cell(l)), page.text_cells.push_back(as_cell(l));
      }
    }
  // C6: without a table model, table regions give way to their text.
  if (sw.no_table_structure) dissolve_tables_without_model(clusters, page.text_cells);
  // C7: the clusters set against the page's words; a line still outside every cluster gets one of
  // its own, as assembly places the OCR text through the clusters.
  assembly::refine_clusters_with_cells(clusters, page.word_cells);
  // Uses text_cells, not word_cells, so table lines that gave way to their words do not get
  // clusters again.
  add_clusters_for_uncovered_cells(clusters, page.text_cells);
  out.clusters = std::move(clusters);
  return out;
}

std::expected<pipeline::PageOcrOutcome, std::string> PageOcrEngine::orchestrate_page_ocr(
    const pipeline::OcrSwitches& sw, uint32_t page_index, PipelinePage& page, std::vector<LayoutCluster> clusters) {
  return ocr::orchestrate_page_ocr(models_, sw, page_index, page, std::move(clusters));
}

std::expected<void, std::string> PageOcrEngine::orient_page_image(const pipeline::OcrSwitches& sw, uint32_t page_index,
                                                                  PipelinePage& page) {
  return ocr::orient_page_image(models_, sw, page_index, page);
}

std::expected<std::optional<std::pair<std::string, std::string>>, std::string> PageOcrEngine::read_picture(
    const pipeline::OcrSwitches& sw, const PageImage& image, std::optional<float> picture_ocr_scale) {
  // The engine is made first, so the line check applies from the first picture on.
  if (auto r = ensure_ocr_engine(models_, false); r && *r)
    if (auto* e = std::get_if<PpocrEngine>(&models_.engine)) e->textline_orientation = sw.textline_orientation;
  // No engine is not handled above because ocr_pictures asks once more and returns no text in that
  // case.
  return ocr_pictures(models_, image, OcrScales{sw.ocr_scale, picture_ocr_scale});
}

std::expected<std::optional<std::string>, std::string> PageOcrEngine::redaction_boxes(
    const pipeline::OcrSwitches& sw, std::string_view encoded, const std::function<bool(std::string_view)>& sensitive) {
  if (auto r = ensure_ocr_engine(models_, false); r && *r)
    if (auto* e = std::get_if<PpocrEngine>(&models_.engine)) e->textline_orientation = sw.textline_orientation;
  return ocr_redaction_boxes(&models_, encoded, sensitive, OcrScales{sw.ocr_scale, std::nullopt});
}

// Prepares text detection to run at the same time as the layout model. The caller gets detect,
// then keep to store the results, and hold, which owns the detector's lock. An empty result means
// there is nothing to do or no detector to do it with.
std::expected<std::optional<pipeline::DetectionBesideLayout>, std::string> PageOcrEngine::detection_beside_layout(
    const pipeline::OcrSwitches& sw, std::span<const std::pair<uint32_t, const PipelinePage*>> pages) {
  // Pages without text whose lines nobody has found yet (the 1 x 1 image is the placeholder).
  std::vector<std::pair<uint32_t, const PipelinePage*>> wanted;
  for (const auto& [p, page] : pages)
    if (page->text_cells.empty() && page->page_image.width > 1 && !models_.page_line_cache.contains(p))
      wanted.emplace_back(p, page);
  if (wanted.empty()) return std::nullopt;
  auto ready = ensure_ocr_engine(models_, sw.ocr_every_page);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready || !models_.uses_text_detector()) return std::nullopt;
  // The lock is taken here and handed out through hold, because detect uses the raw detector
  // pointer without locking. Until hold is released, other users of the detector wait. A
  // std::mutex must be unlocked by the thread that locked it, so hold has to be released on this
  // one.
  auto hold = std::make_shared<std::unique_lock<std::mutex>>(models_.detector->mu);
  TextDetector* d = text_detector_session(*models_.detector);
  if (!d) return std::nullopt;
  using Found = std::vector<std::pair<uint32_t, std::expected<std::vector<TextLineBox>, std::string>>>;
  // Shared between the two callbacks: detect fills it and keep empties it, so keep must run after
  // detect has finished.
  auto found = std::make_shared<Found>();
  pipeline::DetectionBesideLayout out;
  // The list is copied but the pages are held by pointer, so they must stay in place until detect
  // is done.
  out.detect = [wanted, scale = sw.ocr_scale, d, found] { *found = detect_pages_text_lines(wanted, scale, *d); };
  // Holds this engine by pointer, so the engine must not move or go away before the call.
  out.keep = [this, wanted, found](bool failed) {
    if (failed) {
      // An error is stored for each wanted page. The page's OCR then finds an entry, logs the
      // failure and goes on without detected lines.
      for (const auto& w : wanted)
        models_.page_line_cache.insert_or_assign(w.first,
                                                 std::unexpected(std::string(layout::kDetectionThreadPanicked)));
      return;
    }
    // Moves the lines into the cache, so it can deliver them once.
    for (auto& [p, lines] : *found) models_.page_line_cache.insert_or_assign(p, std::move(lines));
  };
  out.hold = std::move(hold);
  return out;
}

void add_ocr_stage(pipeline::PipelineStages& stages) {
  // One text detector for all the lanes of a pipeline (each pipeline starts from its own stages).
  auto detector = std::make_shared<TextDetectorSlot>();
  stages.setup_ocr_engine =
      [detector](
          const pipeline::OcrEngineRequest& r) -> std::expected<std::unique_ptr<pipeline::OcrEngine>, std::string> {
    const EngineChoice choice = r.engine == 1 ? EngineChoice::Tesseract : EngineChoice::Ppocr;
    // Nothing is loaded here: the engine is built on first need, so a document that needs no OCR
    // does not pay for it. At least one lane is requested even if the thread count is zero or
    // negative.
    OcrModels m = lazy_ocr_models(choice, r.ocr_lang == 1 ? "ch" : "en", r.tesseract_languages,
                                  size_t(std::max(r.intra_threads, 1)));
    m.detector = detector;
    return std::make_unique<PageOcrEngine>(std::move(m));
  };
}

void register_ocr_stage() {
  static std::once_flag once;
  // Registers once per process however often this is called, so the stage is not added twice.
  std::call_once(once, [] { pipeline::register_pipeline_stages(add_ocr_stage); });
  register_code_formula_stage();
}

// --- pictures and redaction ---

std::string join_picture_ocr_text(std::vector<TextCell> cells) {
  std::erase_if(cells, [](const TextCell& c) { return !non_empty(c); });
  // The cells must be in order of their tops, because the grouping below compares a cell with the
  // last row and no other. strong_order keeps the ordering consistent even with NaN coordinates.
  std::stable_sort(cells.begin(), cells.end(), [](const TextCell& a, const TextCell& b) {
    auto o = std::strong_order(a.top, b.top);
    if (o != 0) return o < 0;
    return std::strong_order(a.left, b.left) < 0;
  });
  struct Row {
    float top, bottom;
    std::vector<TextCell> cells;
  };
  std::vector<Row> rows;
  for (auto& c : cells) {
    const float mid = (c.top + c.bottom) * 0.5f;
    // A cell joins the row if its vertical middle lies within the row, which then grows to hold
    // it. With a row of 10..20, a cell of 14..26 has its middle at 20 and joins, making 10..26;
    // one of 24..34 has 29 and opens a new row.
    if (!rows.empty() && rows.back().top <= mid && mid <= rows.back().bottom) {
      rows.back().top = std::min(rows.back().top, c.top);
      rows.back().bottom = std::max(rows.back().bottom, c.bottom);
      rows.back().cells.push_back(std::move(c));
    } else {
      rows.push_back({c.top, c.bottom, {std::move(c)}});
    }
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    auto& rc = rows[r].cells;
    // Within a row the cells came in by their tops, so slight height differences would scramble
    // the words without this sort from left to right.
    std::stable_sort(rc.begin(), rc.end(),
                     [](const TextCell& a, const TextCell& b) { return std::strong_order(a.left, b.left) < 0; });
    if (r) out += "\n";
    for (size_t i = 0; i < rc.size(); ++i) out += (i ? " " : "") + trim_text(rc[i].text);
  }
  return out;
}

// Reads a whole image and returns cells in pixels of the original, whatever scale it was read at,
// because the region is given in original pixels. The engine must already be ready. Failures are
// returned as errors and not as an empty list.
std::expected<std::vector<TextCell>, std::string> ocr_image_cells(OcrModels& m, const PageImage& image, float scale) {
  PageImage scaled;
  const PageImage* im = &image;
  if (std::abs(scale - 1) > 0.001f && image.width >= 2) {
    scaled = render::resample_rgb(image, std::max<uint32_t>(round_u32(scale * float(image.width)), 1),
                                  std::max<uint32_t>(round_u32(scale * float(image.height)), 1), true);
    im = &scaled;
  } else {
    // The image is read as it is, so the factor passed on must be 1 or the cells would land in the
    // wrong place.
    scale = 1;
  }
  const LayoutCluster whole{"text", 1.0f, 0, 0, float(image.width), float(image.height)};
  std::vector<TextCell> cells;
  if (auto* t = std::get_if<TesseractEngine>(&m.engine)) {
    size_t failed = 0;
    auto lines = tesseract_recognize_regions(*t, *im, std::span(&whole, 1), scale, &failed);
    // A crop the program could not read is a failure here, not an empty picture.
    if (failed) return std::unexpected(std::string("the OCR program failed on the image"));
    for (const auto& l : lines) cells.push_back(as_cell(l));
    return cells;
  }
  std::optional<std::vector<TextLineBox>> hint;
  if (m.uses_text_detector()) {
    std::lock_guard l(m.detector->mu);
    if (TextDetector* d = text_detector_session(*m.detector)) {
      auto r = run_text_detector_sized(*d, *im);
      // Stricter than ocr_region, which drops a failed detection: here the caller must be able to
      // tell an unread image from one without text.
      if (!r) return std::unexpected(r.error());
      if (ocr_lines_from_env() == OcrLines::Detector) hint = std::move(*r);
    }
  }
  auto lines = recognize_lines(std::get<PpocrEngine>(m.engine), *im, std::span(&whole, 1), scale, hint);
  if (!lines) return std::unexpected(lines.error());
  for (const auto& l : *lines) cells.push_back(as_cell(l));
  return cells;
}

// Returns the text with the engine's name, or nothing when the image is empty, no engine is
// available or no text was found.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> ocr_pictures(OcrModels& m,
                                                                                            const PageImage& image,
                                                                                            const OcrScales& sc) {
  if (!image.width || !image.height) return std::nullopt;
  auto e = ensure_ocr_engine(m, false);
  if (!e) return std::unexpected(fmt::format("pdf: {}", e.error()));
  if (!*e) return std::nullopt;
  // The longer side decides the scale. A picture scale is capped so that side stays within 2000
  // pixels: at 4000 pixels a wish of 1.5 becomes 0.5. A general OCR scale is taken without that
  // cap. With neither, the side is brought to 2000, enlarged at most three times.
  const float L = float(std::max(image.width, image.height));
  float k;
  if (sc.picture_ocr_scale)
    k = std::isnan(std::min(*sc.picture_ocr_scale, 2000.0f / L)) ? *sc.picture_ocr_scale
                                                                 : std::min(*sc.picture_ocr_scale, 2000.0f / L);
  else if (sc.ocr_scale)
    k = *sc.ocr_scale;
  else
    k = L > 0 ? std::min(2000.0f / L, 3.0f) : 1.0f;
  auto cells = ocr_image_cells(m, image, k);
  if (!cells) return std::unexpected(fmt::format("pdf: {}", cells.error()));
  std::string text = join_picture_ocr_text(std::move(*cells));
  if (text.empty()) return std::nullopt;
  return std::pair{std::move(text), std::string(m.name())};
}

// Blackens the text the predicate picks out and returns the image as PNG. An empty result means
// the image is too small to read or nothing matched, and the caller's image is still valid as it
// is.
std::expected<std::optional<std::string>, std::string> ocr_redaction_boxes(
    OcrModels* m, std::string_view encoded, const std::function<bool(std::string_view)>& predicate,
    const OcrScales& sc) {
  auto img = decode_image_input(encoded);
  if (!img) return std::unexpected(fmt::format("pdf: {}", img.error()));
  if (img->width < 2 || img->height < 2) return std::nullopt;
  if (!m) return std::unexpected(std::string("pdf: OCR model unavailable"));
  auto e = ensure_ocr_engine(*m, false);
  if (!e) return std::unexpected(fmt::format("pdf: {}", e.error()));
  // An error, not an empty result: empty would tell the caller that the image was read and held
  // nothing to blacken.
  if (!*e) return std::unexpected(std::string("pdf: OCR model unavailable"));
  const float L = float(std::max(img->width, img->height));
  const float k = sc.ocr_scale ? *sc.ocr_scale : (L > 0 ? std::min(2000.0f / L, 3.0f) : 1.0f);
  auto cells = ocr_image_cells(*m, *img, k);
  if (!cells) return std::unexpected(fmt::format("pdf: {}", cells.error()));
  bool any = false;
  for (const auto& c : *cells) {
    if (!predicate(c.text)) continue;
    any = true;
    // The box is widened by two pixels on each side to catch the edges of the strokes, then
    // clamped to the image. Left 10.7 and right 20.3 give 8 and 22, and as the right end is
    // exclusive, columns 8 to 21 are filled.
    const int64_t x0 = std::max<int64_t>(int64_t(std::floor(std::max(c.left, 0.0f))) - 2, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(std::floor(std::max(c.right, 0.0f))) + 2, img->width);
    const int64_t y0 = std::max<int64_t>(int64_t(std::floor(std::max(c.top, 0.0f))) - 2, 0);
    const int64_t y1 = std::min<int64_t>(int64_t(std::floor(std::max(c.bottom, 0.0f))) + 2, img->height);
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) std::fill_n(&img->rgb[(size_t(y) * img->width + size_t(x)) * 3], 3, uint8_t(0));
  }
  if (!any) return std::nullopt;
  auto png = encode_png(*img);
  if (!png) return std::unexpected(fmt::format("pdf: pdfium error: box_out: png encode: {}", png.error()));
  return std::optional<std::string>(std::move(*png));
}

namespace {

// Points into the document tree, so it is valid only while the nodes stay where they are.
struct PlacedPicture {
  vellith::node::Picture* picture;
  float l, t, r, b;
};

// Gathers pictures in document order, going down into groups. The order matters, as a picture's
// place in this list is its number when text is handed out. Pictures without a placed box are
// passed over.
void collect_pictures(std::vector<vellith::DocNode>& nodes, std::vector<PlacedPicture>& out) {
  for (auto& n : nodes) {
    if (auto* p = n.get<vellith::node::Placed>()) {
      if (auto* inner = p->inner.get())
        if (auto* pic = inner->get<vellith::node::Picture>()) out.push_back({pic, p->l, p->t, p->r, p->b});
    } else if (auto* g = n.get<vellith::node::Group>()) {
      collect_pictures(g->children, out);
    }
  }
}

}  // namespace

void attach_picture_texts(std::span<const pipeline::OcrTextRecord> pieces, std::vector<vellith::DocNode>& nodes,
                          float page_width, float page_height, std::string_view engine) {
  std::vector<PlacedPicture> pictures;
  collect_pictures(nodes, pictures);
  if (pictures.empty()) return;
  // A tolerance of 1/512 of the page size, so that a piece on the very edge of a picture still
  // counts: on a page 612 wide it is about 1.2 units.
  const float mx = std::max(page_width, 1.0f) / 512, my = std::max(page_height, 1.0f) / 512;
  std::vector<TextCell> cells;
  std::vector<std::optional<size_t>> to;
  for (const auto& x : pieces) {
    cells.push_back({x.text, x.left, x.top, x.right, x.bottom});
    // A piece goes by its centre and to the first picture that contains it, so overlapping
    // pictures do not both receive it.
    const float cx = (x.left + x.right) / 2, cy = (x.top + x.bottom) / 2;
    std::optional<size_t> who;
    for (size_t i = 0; i < pictures.size() && !who; ++i) {
      const auto& p = pictures[i];
      if (cx >= p.l - mx && cx <= p.r + mx && cy >= p.t - my && cy <= p.b + my) who = i;
    }
    // Pieces without a picture are entered too, which keeps both lists the same length and index.
    to.push_back(who);
  }
  // Goes up by one per picture inside the call, and so matches the indices assigned above as long
  // as the pictures are walked in the same order.
  size_t counter = 0;
  for (auto& p : pictures) attach_picture_ocr_text(cells, to, counter, engine, p.picture->text_slot);
}

void PageOcrEngine::attach_picture_text(std::span<const pipeline::OcrTextRecord> pieces,
                                        std::vector<vellith::DocNode>& nodes, float page_width, float page_height) {
  attach_picture_texts(pieces, nodes, page_width, page_height, models_.name());
}

// Gives one picture the pieces assigned to the current counter value. A piece without an
// assignment compares unequal to any number and is left out.
void attach_picture_ocr_text(std::span<const TextCell> pieces, std::span<const std::optional<size_t>> assignments,
                             size_t& counter, std::string_view engine,
                             vellith::HeapOptional<vellith::PictureText>& text) {
  std::vector<TextCell> taken;
  for (size_t i = 0; i < std::min(pieces.size(), assignments.size()); ++i)
    if (assignments[i] == counter) taken.push_back(pieces[i]);
  // Advanced before the early return, so a picture that already has text still uses up its number
  // and those after it get the right pieces.
  ++counter;
  if (text && text->text) return;
  std::string joined = join_picture_ocr_text(std::move(taken));
  // With no text the slot is left untouched instead of receiving an empty string.
  if (!joined.empty()) text = vellith::PictureText{std::move(joined), std::string(engine)};
}

}  // namespace vellith::pdf::ocr
