// Recognising WMF and EMF, choosing the picture's viewBox and display size, and wrapping the
// elements the record walks drew into the SVG document.
#include <cmath>

#include "vellith/backend/metafile/device.h"
#include "vellith/backend/metafile/metafile.h"

namespace vellith {

namespace {
using metafile::DeviceContext;
using metafile::Point;

// Tells EMF, placeable WMF and plain WMF apart by their first bytes, then reads the header fields
// that give the viewBox and display size. The record walk fills a DeviceContext with SVG elements,
// and finish wraps them in a document. The little-endian readers here return 0 past the end of the
// data, so a short header reads as zeros.
std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t o) {
  return o + 2 <= b.size() ? std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) : 0;
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t o) {
  return o + 4 <= b.size() ? u16(b, o) | (u16(b, o + 2) << 16) : 0;
}
double s16(std::span<const std::uint8_t> b, std::size_t o) { return double(std::int16_t(std::uint16_t(u16(b, o)))); }
double s32(std::span<const std::uint8_t> b, std::size_t o) { return double(std::int32_t(u32(b, o))); }

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

std::optional<MetafileSvg> finish(const DeviceContext& dc, Box view, double W, double H) {
  // A picture that drew nothing, or whose viewBox has a zero side, gives no SVG.
  if (dc.elements == 0 || std::abs(view.w) < 1e-9 || std::abs(view.h) < 1e-9) return std::nullopt;
  if (!std::isfinite(view.w) || !std::isfinite(view.h)) return std::nullopt;
  W = std::max(std::abs(W), 1.0);
  H = std::max(std::abs(H), 1.0);
  if (!std::isfinite(W)) W = 1;
  if (!std::isfinite(H)) H = 1;
  double m = std::max(W, H);
  // Both sides shrink by the same factor, so 4096 by 1024 becomes 2048 by 512.
  if (m > 2048) {
    W = std::max(W * 2048 / m, 1.0);
    H = std::max(H * 2048 / m, 1.0);
  }
  MetafileSvg out;
  std::string& s = out.svg;
  s.reserve(dc.body.size() + 200);
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  metafile::put_number(s, W);
  s += "\" height=\"";
  metafile::put_number(s, H);
  s += "\" viewBox=\"";
  for (double v : {view.x, view.y, view.w, view.h}) {
    metafile::put_number(s, v);
    s += ' ';
  }
  // The loop leaves a space after the last number; it becomes the closing quote of viewBox.
  s.back() = '"';
  s += " preserveAspectRatio=\"none\">\n";
  s += dc.body;
  s += "</svg>\n";
  out.width = W;
  out.height = H;
  return out;
}

std::optional<MetafileSvg> render_wmf(std::span<const std::uint8_t> b, bool placeable,
                                      std::optional<std::pair<double, double>> hint) {
  std::size_t base = placeable ? 22 : 0;
  if (b.size() < base + 4) return std::nullopt;
  DeviceContext dc;
  dc.wmf = true;
  double left = 0, top = 0, right = 0, bottom = 0, per_inch = 1440;
  if (placeable) {
    left = s16(b, 6);
    top = s16(b, 8);
    right = s16(b, 10);
    bottom = s16(b, 12);
    if (std::uint32_t u = u16(b, 14)) per_inch = u;
    dc.s.window_origin = {left, top};
    dc.s.window_extent = {right - left, bottom - top};
  }
  // Saved before the walk, because window records overwrite the extent. The first extent a record
  // sets wins over this one.
  Point initial = dc.s.window_extent;
  std::optional<Point> first_extent;
  metafile::walk_wmf(dc, b, base, first_extent);
  Point e = first_extent.value_or(initial);
  Box view{0, 0, std::abs(e.x), std::abs(e.y)};
  double W = view.w, H = view.h;
  if (placeable) {
    // The header bounds are in units of per_inch, shown at 96 pixels to the inch: 720 units at
    // 1440 per inch give 48 pixels.
    W = std::abs(right - left) / per_inch * 96;
    H = std::abs(bottom - top) / per_inch * 96;
  } else if (hint) {
    W = hint->first;
    H = hint->second;
  }
  return finish(dc, view, W, H);
}

std::optional<MetafileSvg> render_emf(std::span<const std::uint8_t> b) {
  if (u32(b, 40) != 0x464D4520 || b.size() < 88) return std::nullopt;
  DeviceContext dc;
  double dev_w = s32(b, 72), dev_h = s32(b, 76), mm_w = s32(b, 80), mm_h = s32(b, 84);
  // If one of these sizes is not positive, px_per_mm keeps its default.
  if (dev_w > 0 && dev_h > 0 && mm_w > 0 && mm_h > 0) dc.px_per_mm = {dev_w / mm_w, dev_h / mm_h};
  Point f = dc.px_per_mm;
  double fl = s32(b, 24), ft = s32(b, 28), fr = s32(b, 32), fb = s32(b, 36);
  Box view;
  double W, H;
  if (fr > fl && fb > ft) {
    // The frame is in hundredths of a millimetre: a width of 1000 at 4 pixels per millimetre is 40
    // units.
    view = {fl / 100 * f.x, ft / 100 * f.y, (fr - fl) / 100 * f.x, (fb - ft) / 100 * f.y};
    double css_w = (fr - fl) / 2540 * 96, css_h = (fb - ft) / 2540 * 96;
    W = view.w;
    H = view.h;
    // The display size is whichever has the larger area, the device size or the frame at 96 pixels
    // per inch.
    if (view.w * view.h <= css_w * css_h) {
      W = css_w;
      H = css_h;
    }
  } else {
    double bl = s32(b, 8), bt = s32(b, 12), br = s32(b, 16), bb = s32(b, 20);
    // Bounds include their last pixel, hence the added 1: 0 to 99 is 100 wide.
    view = {bl, bt, br - bl + 1, bb - bt + 1};
    W = view.w;
    H = view.h;
  }
  metafile::walk_emf(dc, b);
  return finish(dc, view, W, H);
}
}  // namespace

std::optional<MetafileSvg> render_metafile_svg(std::span<const std::uint8_t> b,
                                               std::optional<std::pair<double, double>> hint) {
  if (b.size() < 4) return std::nullopt;
  // A plain WMF cannot match here, since its header size of 9 in the second word makes the first
  // 32 bits differ from 1.
  if (b.size() >= 44 && u32(b, 0) == 1) return render_emf(b);
  if (u32(b, 0) == 0x9AC6CDD7) {
    if (b.size() < 16) return std::nullopt;
    return render_wmf(b, true, hint);
  }
  std::uint32_t type = u16(b, 0);
  if ((type != 1 && type != 2) || b.size() < 6 || u16(b, 2) != 9 || (u16(b, 4) != 0x0100 && u16(b, 4) != 0x0300))
    return std::nullopt;
  return render_wmf(b, false, hint);
}

}  // namespace vellith
