/*
 * Turns a picture file into a PNG record with its size and resolution. The bytes are read below a
 * given folder, and the ending of the name picks the way: a PDF has its first page rasterized,
 * anything else goes to the image decoder. Both ways meet in one PNG encoder, and a failure at any
 * step gives an empty result.
 */
#include "vellith-pdf/pipeline/embedded_figure.h"

#include <png.h>

#include <cmath>

#include "vellith-pdf/pipeline/image_input.h"
#include "vellith-pdf/render/render.h"
#include "vellith/backend/images.h"
#include "vellith/env.h"

namespace vellith::pdf::pipeline {

namespace {

constexpr std::uint64_t kDefaultMaxRenderPixels = 15000;
// A figure is drawn whole in memory: its area is capped as well as its sides.
constexpr double kMaxFigurePixels = double(1u << 26);

std::optional<PictureImage> png_record(const render::PageImage& img, std::uint32_t dpi) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = img.width;
  png.height = img.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Called without a buffer, libpng only reports the bytes needed; the second call then writes
  // into a buffer of that size.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, img.rgb.data(), 0, nullptr) || size == 0) return std::nullopt;
  PictureImage out;
  out.data.resize(size);
  if (!png_image_write_to_memory(&png, out.data.data(), &size, 0, img.rgb.data(), 0, nullptr)) return std::nullopt;
  out.data.resize(size);
  out.mimetype = "image/png";
  out.width = img.width;
  out.height = img.height;
  out.dpi = dpi;
  return out;
}

bool is_pdf_name(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view ext = path.substr(path.size() - 4);
  // Setting bit 0x20 folds ASCII capitals to lower case, so ".PDF" and ".Pdf" match too.
  return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'd' && (ext[3] | 0x20) == 'f';
}

}  // namespace

std::optional<PictureImage> render_embedded_pdf(const std::filesystem::path& folder, std::string_view path) {
  auto bytes = read_local_image(folder, path);
  if (!bytes) return std::nullopt;
  std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (is_pdf_name(path)) {
    auto doc = render::open_render_document(std::string(view));
    if (!doc) return std::nullopt;
    auto geometry = render::page_geometry(**doc, 0);
    if (!geometry) return std::nullopt;
    const std::uint64_t limit = env_usize("VELLITH_MAX_RENDER_PIXELS").value_or(kDefaultMaxRenderPixels);
    // A page of 612 x 792 points becomes 1224 x 1584 pixels; a tiny page still gets one pixel per
    // side.
    const double w = std::max(1.0, std::ceil(double(geometry->width) * 2));
    const double h = std::max(1.0, std::ceil(double(geometry->height) * 2));
    // The area test catches what the side test lets through: 10000 x 10000 fits the default side
    // limit but exceeds 2^26 = 67,108,864 pixels.
    if (!(w <= double(limit)) || !(h <= double(limit)) || w * h > kMaxFigurePixels) return std::nullopt;
    render::PageRenderer renderer = render::new_page_renderer(*doc, 0);
    auto img = render::rasterize_page_default(renderer, 0, std::uint32_t(w), std::uint32_t(h));
    if (!img) return std::nullopt;
    return png_record(*img, 144);
  }
  // The decoder checks the declared size against its limits before it allocates.
  auto img = decode_image_input(view);
  if (!img) return std::nullopt;
  std::uint32_t dpi = 72;
  // Only the horizontal resolution is used; a value below 1 or from 100000 up leaves 72.
  if (auto d = read_image_dpi(view); d && d->first >= 1 && d->first < 100000)
    dpi = std::uint32_t(std::lround(d->first));
  return png_record(*img, dpi);
}

}  // namespace vellith::pdf::pipeline
