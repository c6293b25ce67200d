/*
 * Builds the record of one page: cells, boxes and links in the displayed orientation, with a page
 * image and a smaller layout image when images are wanted. render_page_image turns the text layer,
 * draws with the producers the caller lent it, then fills the record. A rotated page without text
 * is finally turned back by rotate_page_image. A deferred page image leaves a placeholder until
 * resolve_page_image stores the result or release_page_image gives the request up.
 */
#include "vellith-pdf/render/page_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/env.h"
#include "vellith-pdf/render/resample.h"
#include "vellith-pdf/render/scan_raster.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::render {

namespace {

// A whole number up to 2^32 - 1 (base's reading of numbers); none when unset, blank or not one.
std::optional<uint32_t> env_u32(const char* name) {
  auto n = base::env_u64(name);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Converting a float outside the integer's range is undefined in C++, so the ends are clamped
// first and NaN gives 0. As a float, 2147483647 rounds up to 2147483648, so with >= each value
// that reaches the cast fits.
int32_t sat_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
uint32_t sat_u32(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Maps a box from the unrotated page to the page turned clockwise by r; W and H are the size after
// the turn. With W = 800 and r = 90, {10, 20, 30, 50} becomes {800 - 50, 10, 800 - 20, 30} = {750,
// 10, 780, 30}, so left stays below right and top below bottom.
Box turn(const Box& b, uint16_t r, float W, float H) {
  const float l = b[0], t = b[1], rr = b[2], bb = b[3];
  switch (r) {
    case 90: return {W - bb, l, W - t, rr};
    case 180: return {W - rr, H - bb, W - l, H - t};
    case 270: return {t, H - rr, bb, H - l};
    default: return b;
  }
}
// Undoes turn for the same angle; W and H are still the size before turning back. With W = 800 and
// a = 90, {750, 10, 780, 30} gives {10, 800 - 780, 30, 800 - 750} = {10, 20, 30, 50}, the box turn
// started from.
Box turn_back(const Box& b, uint16_t a, float W, float H) {
  const float l = b[0], t = b[1], r = b[2], bb = b[3];
  switch (a) {
    case 90: return {t, W - r, bb, W - l};
    case 180: return {W - r, H - bb, W - l, H - t};
    case 270: return {H - bb, l, H - t, r};
    default: return b;
  }
}
template <class F>
void each_cell(std::vector<TextCell>& cells, F&& f) {
  for (auto& c : cells) {
    Box b = f(Box{c.left, c.top, c.right, c.bottom});
    c.left = b[0], c.top = b[1], c.right = b[2], c.bottom = b[3];
  }
}
template <class F>
void each_mark(std::vector<CheckboxMark>& marks, F&& f) {
  for (auto& m : marks) {
    Box b = f(Box{m.left, m.top, m.right, m.bottom});
    m.left = b[0], m.top = b[1], m.right = b[2], m.bottom = b[3];
  }
}

RenderError other(std::string text) { return RenderError{RenderErrorKind::Other, std::move(text)}; }

}  // namespace

uint32_t max_render_pixels() {
  // Kept from the first call on, so a later change of the variable has no effect. The default of
  // 15000 px at 3 px per point admits sides of about 5000 points.
  static const uint32_t cap = env_u32("VELLITH_MAX_RENDER_PIXELS").value_or(15000);
  return cap;
}

// No size falls below 1, even for a zero, negative or NaN side, and a huge side saturates instead
// of wrapping. A width of 595.28 points gives render_w 1786 (from 1785.84), image_w 1191 (from
// 1190.56), layout_render_w 893 (892.92 rounded up) and layout_w 595.
PageSizes page_sizes(float W, float H) {
  PageSizes s;
  s.render_w = std::max(1, sat_i32(std::round(2 * W * 1.5f)));
  s.render_h = std::max(1, sat_i32(std::round(2 * H * 1.5f)));
  s.image_w = std::max(1u, sat_u32(std::round(2 * W)));
  s.image_h = std::max(1u, sat_u32(std::round(2 * H)));
  s.layout_render_w = std::max(1, sat_i32(std::ceil(1.5f * W)));
  s.layout_render_h = std::max(1, sat_i32(std::ceil(1.5f * H)));
  s.layout_w = std::max(1u, sat_u32(std::rint(W)));
  s.layout_h = std::max(1u, sat_u32(std::rint(H)));
  return s;
}

std::optional<PageImage> timed_scan_raster(const RenderDocument& doc, uint64_t page, uint32_t width, uint32_t height) {
  return time_stage(stage::kRasterRender, [&] { return scan_raster_page(doc, page, width, height); });
}
std::optional<PageImage> timed_rasterize_page(PageRenderer& r, uint64_t page, uint32_t width, uint32_t height,
                                              double hint) {
  return time_stage(stage::kRenderPage, [&] { return rasterize_page(r, page, width, height, hint); });
}
PageImage timed_resize(const PageImage& img, uint32_t width, uint32_t height) {
  return time_stage(stage::kImageResize, [&] { return resize_page_image(img, width, height); });
}
PageImage timed_resize_layout(const PageImage& img, uint32_t width, uint32_t height) {
  return time_stage(stage::kImageResizeLayout, [&] { return resample_rgb(img, width, height, true); });
}
std::expected<PageImage, std::string> timed_plugin_render(const PluginDocument& doc, uint32_t page) {
  return time_stage(stage::kVparseRender, [&] { return plugin_render_page(doc, page, 2.0, 1.0); });
}
std::expected<PageImage, std::string> timed_plugin_render_layout(const PluginDocument& doc, uint32_t page) {
  return time_stage(stage::kVparseRenderLayout, [&] { return plugin_render_page(doc, page, 1.0, 1.0); });
}

std::expected<PipelinePage, RenderError> render_page_image(PageRenderers& rs, const PageGeometry& geo,
                                                           std::vector<PageLink> links, uint32_t page_index,
                                                           std::optional<PageTextLayer> text, bool images_wanted) {
  PageTextLayer t = text ? std::move(*text) : PageTextLayer{};
  const float W = geo.width, H = geo.height;
  const uint16_t R = geo.rotation;
  const bool has_text = t.has_text();
  if (R == 90 || R == 180 || R == 270) {
    auto f = [&](const Box& b) { return turn(b, R, W, H); };
    each_cell(t.words, f), each_cell(t.lines, f), each_cell(t.coarse_lines, f);
    each_mark(t.checkbox_marks, f);
    for (auto* list : {&t.image_boxes, &t.path_boxes, &t.merged_path_boxes, &t.form_field_boxes})
      for (auto& b : *list) b = f(b);
  }
  PipelinePage page;
  // Only words count here: a page with lines but no words has text, yet is drawn with hint 0.0.
  const double hint = t.words.empty() ? 0.0 : 1.0;
  const PageSizes sz = page_sizes(W, H);
  const uint32_t number = page_index + 1;

  if (images_wanted) {
    bool done = false;
    if (rs.plugin) {
      auto layout = timed_plugin_render_layout(*rs.plugin, page_index);
      if (!layout) return std::unexpected(other(layout.error()));
      page.layout_image = std::move(*layout);
      // A page without text gets only its layout image from the plug-in at this point. It goes on
      // with done false, so that the scan path and the rasterizer are tried for the page image
      // before the plug-in is asked again.
      if (has_text) {
        auto img = timed_plugin_render(*rs.plugin, page_index);
        if (!img) return std::unexpected(other(img.error()));
        page.page_image = std::move(*img);
        done = true;
      }
      if (rs.plugin->plugin && rs.plugin->plugin->vpr_release_page)
        rs.plugin->plugin->vpr_release_page(rs.plugin->handle, page_index);
    }
    if (!done) {
      const uint32_t cap = max_render_pixels();
      // Both sides are at least 1 after page_sizes, so the casts cannot wrap. With the default
      // cap, a side of 6000 points would need 18000 px and ends the page with an error before
      // anything is drawn at that size.
      if (static_cast<uint32_t>(sz.render_w) > cap || static_cast<uint32_t>(sz.render_h) > cap)
        return std::unexpected(RenderError{RenderErrorKind::Renderer,
                                           fmt::format("page {}: render size {}x{} px exceeds the {}px per-side cap "
                                                       "(raise VELLITH_MAX_RENDER_PIXELS); the page's "
                                                       "declared size is implausibly large",
                                                       number, sz.render_w, sz.render_h, cap)});
      // Only the request is made here; page_image stays 1 x 1 until resolve_page_image. A layout
      // image that is not there yet is still drawn at once below.
      if (rs.link && has_text) {
        page.pending_image =
            defer_page_image(*rs.link, page_index, hint, sz.render_w, sz.render_h, sz.image_w, sz.image_h);
      } else {
        std::optional<PageImage> img;
        if (rs.document) {
          img = timed_scan_raster(*rs.document, page_index, static_cast<uint32_t>(sz.render_w),
                                  static_cast<uint32_t>(sz.render_h));
          if (!img && rs.renderer)
            img = timed_rasterize_page(*rs.renderer, page_index, static_cast<uint32_t>(sz.render_w),
                                       static_cast<uint32_t>(sz.render_h), hint);
        }
        if (img) {
          page.page_image = timed_resize(*img, sz.image_w, sz.image_h);
        } else if (rs.plugin) {
          auto p = timed_plugin_render(*rs.plugin, page_index);
          if (!p) return std::unexpected(other(p.error()));
          page.page_image = std::move(*p);
          if (rs.plugin->plugin && rs.plugin->plugin->vpr_release_page)
            rs.plugin->plugin->vpr_release_page(rs.plugin->handle, page_index);
        } else {
          return std::unexpected(other(no_page_renderer_text(number)));
        }
      }
      // Already set when the plug-in drew it. Otherwise the scan path or the rasterizer must
      // deliver it now, even if the page image was deferred, or the page fails.
      if (!page.layout_image) {
        std::optional<PageImage> img;
        if (rs.document) {
          auto lw = static_cast<uint32_t>(sz.layout_render_w), lh = static_cast<uint32_t>(sz.layout_render_h);
          img = timed_scan_raster(*rs.document, page_index, lw, lh);
          if (!img && rs.renderer) img = timed_rasterize_page(*rs.renderer, page_index, lw, lh, 1.0);
        }
        if (!img) return std::unexpected(other(no_page_renderer_text(number)));
        page.layout_image = timed_resize_layout(*img, sz.layout_w, sz.layout_h);
      }
    }
  }
  if (R == 90 || R == 180 || R == 270)
    for (auto& l : links) l.rect = turn(l.rect, R, W, H);
  page.text_cells = std::move(t.lines);
  page.coarse_lines = std::move(t.coarse_lines);
  page.word_cells = std::move(t.words);
  page.checkbox_marks = std::move(t.checkbox_marks);
  page.image_boxes = std::move(t.image_boxes);
  page.path_boxes = std::move(t.path_boxes);
  page.merged_path_boxes = std::move(t.merged_path_boxes);
  page.form_field_boxes = std::move(t.form_field_boxes);
  page.links = std::move(links);
  page.width = W, page.height = H;
  page.render_scale = 2.0f;
  page.rotation = 0;
  page.keep_typography = 0;
  // Runs last, since it works on the filled record. A deferred image requires text, so page_image
  // already holds its pixels here and turns along with the boxes. A page shown at 90 degrees as
  // 800 x 600 leaves as 600 x 800 with rotation 90.
  if (images_wanted && R != 0 && !has_text) rotate_page_image(page, R);
  return page;
}

void rotate_page_image(PipelinePage& page, uint16_t a) {
  if (a != 90 && a != 180 && a != 270) return;
  const int cw = a == 90 ? 270 : a == 270 ? 90 : 180;  // counter-clockwise by a
  if (page.page_image.width > 1) page.page_image = rotate_image(page.page_image, cw);
  if (page.layout_image) page.layout_image = rotate_image(*page.layout_image, cw);
  // Copied before the swap below, because turn_back needs the size in which the boxes were
  // measured.
  const float W = page.width, H = page.height;
  auto f = [&](const Box& b) { return turn_back(b, a, W, H); };
  for (auto& l : page.links) l.rect = f(l.rect);
  each_cell(page.text_cells, f), each_cell(page.coarse_lines, f), each_cell(page.word_cells, f);
  each_mark(page.checkbox_marks, f);
  if (a != 180) std::swap(page.width, page.height);
  page.rotation = static_cast<uint16_t>((page.rotation + a) % 360);
}

// A record without a request succeeds unchanged, so this can be called on one whose image was
// drawn directly. On an error page_image keeps what it held.
std::expected<void, RenderError> resolve_page_image(PipelinePage& page) {
  if (!page.pending_image) return {};
  auto r = time_stage(stage::kRenderWait, [&] { return take_page_image(*page.pending_image); });
  if (!r) return std::unexpected(r.error());
  page.page_image = std::move(*r);
  return {};
}

void release_page_image(PipelinePage& page) {
  // This calls the overload for the slot, not itself; page_image is left as it is.
  if (page.pending_image) release_page_image(*page.pending_image);
}

}  // namespace vellith::pdf::render
