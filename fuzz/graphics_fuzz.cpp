// libFuzzer entries for the graphics readers, one program per entry, chosen by GRAPHICS_HARNESS
// when this file is compiled: fuzz_graphics_metafile (the WMF and EMF record walks, the DIB
// decoder and the SVG document, without the rasteriser; the first input byte picks whether a
// size hint is given, so a WMF without the placeable header takes both sizing roads),
// fuzz_graphics_afp (the structured-field splitter, page walk and PTOCA text), fuzz_graphics_svg
// (the SVG text reader), fuzz_graphics_image_dpi (the resolution header readers),
// fuzz_graphics_cgm (both CGM decoders) and fuzz_graphics_ebcdic (an inline layout up to the
// first NUL byte, then the records it describes).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "vellith-core/image_dpi.h"
#include "vellith/backend/afp/afp.h"
#include "vellith/backend/cgm/cgm.h"
#include "vellith/backend/ebcdic/ebcdic.h"
#include "vellith/backend/metafile/metafile.h"
#include "vellith/backend/svg/svg.h"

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

vellith::ConvertSource source_of(std::span<const std::uint8_t> b, vellith::InputFormat format) {
  vellith::ConvertSource s;
  s.name = "input";
  s.bytes = std::make_shared<const vellith::Bytes>(b.begin(), b.end());
  s.format = format;
  return s;
}

void afp(std::span<const std::uint8_t> b) {
  auto range =
      b.size() > 1 && (b[0] & 1) ? std::optional(std::pair<std::uint64_t, std::uint64_t>{1, b[0]}) : std::nullopt;
  (void)vellith::afp_convert(range, source_of(b, vellith::InputFormat::afp));
}

void svg(std::span<const std::uint8_t> b) { (void)vellith::svg_convert(source_of(b, vellith::InputFormat::svg)); }

void cgm(std::span<const std::uint8_t> b) { (void)vellith::cgm_convert(source_of(b, vellith::InputFormat::cgm)); }

void ebcdic(std::span<const std::uint8_t> b) {
  std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
  std::size_t nul = all.find('\0');
  if (nul == std::string_view::npos) return;
  (void)vellith::ebcdic_convert(std::string(all.substr(0, nul)),
                                source_of(b.subspan(nul + 1), vellith::InputFormat::ebc));
}

void image_dpi(std::span<const std::uint8_t> b) {
  (void)vellith::read_image_dpi(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
}  // namespace

#define GRAPHICS_STR2(x) #x
#define GRAPHICS_STR(x) GRAPHICS_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::uint8_t> b(data, size);
  std::string_view which = GRAPHICS_STR(GRAPHICS_HARNESS);
  if (which == "metafile") metafile(b);
  if (which == "afp") afp(b);
  if (which == "svg") svg(b);
  if (which == "image_dpi") image_dpi(b);
  if (which == "cgm") cgm(b);
  if (which == "ebcdic") ebcdic(b);
  return 0;
}
