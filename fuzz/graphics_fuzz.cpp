// libFuzzer entries for the graphics readers, one program per entry, chosen by GRAPHICS_HARNESS
// when this file is compiled: fuzz_graphics_metafile (the WMF and EMF record walks, the DIB
// decoder and the SVG document, without the rasteriser; the first input byte picks whether a
// size hint is given, so a WMF without the placeable header takes both sizing roads).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "vellith/backend/metafile/metafile.h"

namespace {
void metafile(std::span<const std::uint8_t> b) {
  if (b.empty()) return;
  std::optional<std::pair<double, double>> hint;
  if (b[0] & 1) hint = std::pair{double(b[0]) * 7, 300.0};
  auto r = vellith::render_metafile_svg(b.subspan(1), hint);
  // A picture is always a whole document inside the display-size cap.
  if (r && (!r->svg.starts_with("<svg ") || !r->svg.ends_with("</svg>\n") || r->width < 1 || r->width > 2048 ||
            r->height < 1 || r->height > 2048))
    __builtin_trap();
}
}  // namespace

#define GRAPHICS_STR2(x) #x
#define GRAPHICS_STR(x) GRAPHICS_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::uint8_t> b(data, size);
  std::string_view which = GRAPHICS_STR(GRAPHICS_HARNESS);
  if (which == "metafile") metafile(b);
  return 0;
}
