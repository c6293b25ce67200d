/*
 * Parses SVG bytes with librsvg, works out the drawing's size and renders it through cairo into a
 * PNG. A drawing starts in parse_drawing, and drawing_size and draw_png then borrow it; draw_png
 * calls drawing_size itself to build its viewport. Cairo objects and GErrors are released by hand,
 * so an added early return must free whatever is live at that point.
 */
#include "vellith/backend/svg/canvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <vector>

#include "vellith-core/png_write.h"

namespace vellith::svg {

// Defined here so that the header needs no librsvg types; the out-of-line deleter lets unique_ptr
// destroy a type its users see as incomplete.
struct Drawing {
  RsvgHandle* handle = nullptr;
};

void DrawingDeleter::operator()(Drawing* d) const {
  if (d && d->handle) g_object_unref(d->handle);
  delete d;
}

std::expected<DrawingPtr, std::string> parse_drawing(std::string_view bytes) {
  GError* error = nullptr;
  // No base file: librsvg then refuses every href that is not a data: URI.
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
  if (!h) {
    // The text is copied into a string because g_error_free releases the original.
    std::string message = error && error->message ? error->message : "unreadable SVG";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  // Sets the ratio for absolute units before a size is asked for: width="2in" resolves to 192
  // pixels.
  rsvg_handle_set_dpi(h, 96);
  DrawingPtr d(new Drawing{h});
  return d;
}

std::pair<double, double> drawing_size(const Drawing& d) {
  gdouble w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(d.handle, &w, &h)) return {w, h};
  gboolean has_w = false, has_h = false, has_box = false;
  RsvgLength lw{}, lh{};
  RsvgRectangle box{};
  rsvg_handle_get_intrinsic_dimensions(d.handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
  if (has_box) return {box.width, box.height};
  // Neither an absolute size nor a viewBox: the extent of what is drawn.
  RsvgRectangle ink{}, logical{};
  // The extent counts from the origin, not from the ink's left edge: ink at x 10 with width 90
  // gives 100.
  if (rsvg_handle_get_geometry_for_layer(d.handle, nullptr, &box, &ink, &logical, nullptr))
    return {ink.x + ink.width, ink.y + ink.height};
  return {0, 0};
}

std::expected<Bytes, CanvasError> draw_png(const Drawing& d, std::uint32_t w, std::uint32_t h, double sx, double sy,
                                           bool white) {
  auto size_error = [&] { return std::unexpected(CanvasError{CanvasFailure::size, ""}); };
  // Each side must fit cairo's 32767 limit for images and the area must stay within 2^26: 8192 x
  // 8192 just passes.
  if (w == 0 || h == 0 || w > 32767 || h > 32767 || std::uint64_t(w) * h > kMaxCanvasPixels) return size_error();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  // Cairo reports failure through a surface in an error state, not through null, and that surface
  // is destroyed as well.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return size_error();
  }
  cairo_t* cr = cairo_create(surface);
  if (white) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
  }
  cairo_scale(cr, sx, sy);
  auto [dw, dh] = drawing_size(d);
  RsvgRectangle viewport{0, 0, dw, dh};
  GError* error = nullptr;
  bool ok = rsvg_handle_render_document(d.handle, cr, &viewport, &error);
  std::string message;
  if (!ok) message = error && error->message ? error->message : "render failed";
  if (error) g_error_free(error);
  cairo_destroy(cr);
  if (!ok) {
    cairo_surface_destroy(surface);
    return std::unexpected(CanvasError{CanvasFailure::render, std::move(message)});
  }
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(surface);
  // Cairo keeps premultiplied native-endian ARGB; PNG wants straight RGBA.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows may be padded, so they are found by stride and not by w * 4.
  int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    std::uint8_t* out = rgba.data() + std::size_t(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t p = row[x];
      std::uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // Undoes the premultiplication with rounding: alpha 128 and red 64 give (16320 + 64) / 128 =
      // 128. Alpha 0 is left out because it would divide by zero.
      if (a != 0 && a != 255) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      out[4 * x] = std::uint8_t(std::min<std::uint32_t>(r, 255));
      out[4 * x + 1] = std::uint8_t(std::min<std::uint32_t>(g, 255));
      out[4 * x + 2] = std::uint8_t(std::min<std::uint32_t>(b, 255));
      out[4 * x + 3] = std::uint8_t(a);
    }
  }
  cairo_surface_destroy(surface);
  auto png = encode_png_pixels(w, h, 4, rgba);
  if (!png) return std::unexpected(CanvasError{CanvasFailure::encode, "libpng failed"});
  return std::move(*png);
}

bool system_fonts_present() {
  // The process's own configuration, loaded once by fontconfig and shared with the renderer.
  FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetSystem);
  return set && set->nfont > 0;
}

}  // namespace vellith::svg
