// SVG documents drawn with librsvg into a cairo canvas and encoded as PNG. Documents are read
// from memory with no base location, so no file or network resource can be reached from them:
// only data: URIs load.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vellith-core/document.h"

namespace vellith::svg {

struct Drawing;
struct DrawingDeleter {
  void operator()(Drawing* d) const;
};
using DrawingPtr = std::unique_ptr<Drawing, DrawingDeleter>;

// The parser's message on failure.
std::expected<DrawingPtr, std::string> parse_drawing(std::string_view bytes);
// Width and height in user units as the renderer resolves them (the viewBox when the document
// gives no absolute size).
std::pair<double, double> drawing_size(const Drawing& drawing);

// Largest canvas drawn: beyond this many pixels a picture is refused before it is allocated.
inline constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t(1) << 26;

enum class CanvasFailure : std::uint8_t { size, render, encode };
struct CanvasError {
  CanvasFailure kind;
  std::string message;
};
// The drawing scaled by (sx, sy) into a width x height RGBA canvas, cleared to opaque white or
// left transparent, as PNG.
std::expected<Bytes, CanvasError> draw_png(const Drawing& drawing, std::uint32_t width, std::uint32_t height, double sx,
                                           double sy, bool white);

// True when fontconfig finds at least one font face.
bool system_fonts_present();

}  // namespace vellith::svg
