// The page record of the page stages and the entry that attaches its page images: the text layer
// turned into the displayed orientation, the page image (2 px per point, drawn at 3 and resized)
// and the layout image (1 px per point, drawn at 1.5), each from the plug-in, the scanned-page
// fast path or the own renderer, in that order; a page with text may defer its page image to the
// render thread through a PageImageSlot.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/render/page_images.h"
#include "vellith-pdf/render/plugin.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/render/render_thread.h"
#include "vellith-pdf/text/words.h"

namespace vellith::pdf::render {

using Box = std::array<float, 4>;  // l, t, r, b in points, origin top left

struct CheckboxMark {
  float left = 0, top = 0, right = 0, bottom = 0;
  uint8_t selected = 0;
};

struct PageLink {
  std::string uri;
  Box rect{0, 0, 0, 0};
};

// The text layer of one page in unrotated top-left coordinates; absent counts as all empty.
struct PageTextLayer {
  std::vector<TextCell> words, lines, coarse_lines;
  std::vector<CheckboxMark> checkbox_marks;  // the first box list: records led by a box
  std::vector<Box> image_boxes, path_boxes, merged_path_boxes;
  std::vector<Box> form_field_boxes;  // the page's form-field widgets, which its form area spans
  bool has_text() const { return !words.empty() || !lines.empty() || !coarse_lines.empty(); }
};

struct PipelinePage {
  std::vector<TextCell> text_cells;  // line-level cells
  std::vector<TextCell> coarse_lines;
  std::vector<TextCell> word_cells;
  std::vector<CheckboxMark> checkbox_marks;
  std::vector<Box> image_boxes, path_boxes, merged_path_boxes;
  std::vector<Box> form_field_boxes;
  PageImage page_image;  // 1 x 1 black until made
  std::vector<PageLink> links;
  std::vector<EmbeddedPageImage> embedded_images;
  std::optional<PageImage> layout_image;
  std::shared_ptr<PageImageSlot> pending_image;
  float width = 0, height = 0;  // points, displayed orientation
  float render_scale = 1;       // pixels of page_image per point
  uint16_t rotation = 0;        // degrees the record has been turned back by
  uint8_t keep_typography = 0;
};

// What can draw the pages of one document, borrowed for one call; every member optional.
struct PageRenderers {
  std::shared_ptr<PluginDocument> plugin;
  SharedRenderDocument document;
  PageRenderer* renderer = nullptr;
  const RenderThreadLink* link = nullptr;
};

// VELLITH_MAX_RENDER_PIXELS, read once: the largest side of a page drawn at 3 px per point.
uint32_t max_render_pixels();

struct PageSizes {
  int32_t render_w = 1, render_h = 1;                // 3 px per point
  uint32_t image_w = 1, image_h = 1;                 // 2 px per point
  int32_t layout_render_w = 1, layout_render_h = 1;  // 1.5 px per point
  uint32_t layout_w = 1, layout_h = 1;               // 1 px per point
};
PageSizes page_sizes(float width, float height);

std::expected<PipelinePage, RenderError> render_page_image(PageRenderers& renderers, const PageGeometry& geometry,
                                                           std::vector<PageLink> links, uint32_t page_index,
                                                           std::optional<PageTextLayer> text, bool images_wanted);

// Turns a finished record back by 90, 180 or 270 degrees: images, cells, links, the first box
// list and the page size; the applied rotation grows by the angle.
void rotate_page_image(PipelinePage& page, uint16_t angle);

// The page step's take of a deferred image ("render.wait"): the image goes into the record.
std::expected<void, RenderError> resolve_page_image(PipelinePage& page);
// The page step needs no image: a request the render thread has not started is cancelled.
void release_page_image(PipelinePage& page);

// Timed wrappers of the producers.
std::optional<PageImage> timed_scan_raster(const RenderDocument& doc, uint64_t page, uint32_t width, uint32_t height);
std::optional<PageImage> timed_rasterize_page(PageRenderer& r, uint64_t page, uint32_t width, uint32_t height,
                                              double hint);
PageImage timed_resize(const PageImage& img, uint32_t width, uint32_t height);
PageImage timed_resize_layout(const PageImage& img, uint32_t width, uint32_t height);
std::expected<PageImage, std::string> timed_plugin_render(const PluginDocument& doc, uint32_t page);
std::expected<PageImage, std::string> timed_plugin_render_layout(const PluginDocument& doc, uint32_t page);

}  // namespace vellith::pdf::render
