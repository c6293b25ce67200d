// The own PDF page renderer: open a document for rendering, read page geometry, and draw a page
// into an exact-size 8-bit RGB image. A RenderDocument and a PageRenderer are used by one thread
// at a time; each rendering thread opens its own (the object model is not shared across threads).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf::render {

// 8-bit sRGB, rows top to bottom, 3 bytes a pixel, no padding. 1 x 1 black stands for "not made".
struct PageImage {
  uint32_t width = 1, height = 1;
  std::vector<uint8_t> rgb = std::vector<uint8_t>(3, 0);
};

struct PageBox {
  float x0 = 0, y0 = 0, width = 612, height = 792;
};

struct PageGeometry {
  float width = 0, height = 0;  // displayed orientation, points
  uint16_t rotation = 0;        // 0, 90, 180 or 270
};

struct RenderDocument {
  LoadedPdf pdf;
  // Every page is an object of the file itself (the list makes no copies), so a copy opened from
  // the same bytes takes what this list has found instead of reading the page tree again.
  PageList pages;
  // What it was opened from, so another thread can open a document of its own.
  std::shared_ptr<const std::string> source;
  std::optional<std::string> password;
  // Shared by this document and its reopened copies: their renderers share loaded fonts.
  std::shared_ptr<const void> font_scope;
};
using SharedRenderDocument = std::shared_ptr<RenderDocument>;

// Written once per page render that draws text of a font with no face (boxes stand in).
inline constexpr const char* kMissingFaceNotice =
    "vellith-pdf: no fallback font face on this host \u2014 text without an embedded font is drawn as boxes (install "
    "Liberation/DejaVu fonts, or point VELLITH_FONT_DIRS at a font directory)\n";

// Texts of the opening failures.
inline constexpr const char* kPasswordRequired = "password required";
inline constexpr const char* kWrongPassword = "wrong password";
std::expected<SharedRenderDocument, std::string> open_render_document(
    const std::string& bytes, const std::optional<std::string>& password = std::nullopt);
// The same, keeping the caller's bytes instead of a copy of them (the file is held once).
std::expected<SharedRenderDocument, std::string> open_render_document(
    std::string&& bytes, const std::optional<std::string>& password = std::nullopt);

// A file on disk read by the object model as it needs its parts, so the file is never held whole
// (for one renderer on one thread: such a document cannot be opened again for another). A file
// the model cannot read so is read whole and opened as above, with its repairs.
std::expected<SharedRenderDocument, std::string> open_render_file(
    const std::string& path, const std::optional<std::string>& password = std::nullopt);

// The same file opened again for another thread (the object model is not shared across threads).
std::expected<SharedRenderDocument, std::string> reopen_render_document(const RenderDocument& doc);

std::optional<PageGeometry> page_geometry(const RenderDocument& doc, uint64_t page_index);
PageBox page_media_box(const RenderDocument& doc, ObjId page);
Obj page_resources(const RenderDocument& doc, ObjId page);

struct FontCache;  // fonts loaded through one renderer, by object identity
struct PageRenderer {
  SharedRenderDocument document;
  std::shared_ptr<FontCache> fonts;
  double image_scale_hint = 0;
  // Pages drawn with plain glyphs only are composed band by band instead of on a whole pixmap
  // (the same pixels; off for comparing the two).
  bool compose_in_bands = true;
};
PageRenderer new_page_renderer(SharedRenderDocument doc, double image_scale_hint);

// Draws the page at exactly width x height pixels of the displayed page; none when the page
// cannot be drawn (index out of range, sides outside 1..32768, no canvas).
std::optional<PageImage> rasterize_page(PageRenderer& r, uint64_t page_index, uint32_t width, uint32_t height,
                                        double image_scale_hint);
std::optional<PageImage> rasterize_page_default(PageRenderer& r, uint64_t page_index, uint32_t width, uint32_t height);

// Draws the page at `scale` pixels per point; a page whose side would pass `max_side` pixels is
// drawn at the reduced scale that fits (reported in `used_scale`) instead of failing.
std::optional<PageImage> rasterize_page_scaled(PageRenderer& r, uint64_t page_index, double scale, uint32_t max_side,
                                               double* used_scale = nullptr);

// Premultiplied r g b a pixels flattened onto white.
PageImage pixmap_to_rgb(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);
// Exact-size resize with the Catmull-Rom filter.
PageImage resize_page_image(const PageImage& img, uint32_t width, uint32_t height);
// Turns an image clockwise by 90, 180 or 270 degrees.
PageImage rotate_image(const PageImage& img, int degrees);
// PNG encoding of a page image; false when the file cannot be written.
bool write_png(const PageImage& img, const std::string& path);

}  // namespace vellith::pdf::render
