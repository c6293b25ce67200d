// The `latex` row of the reader table: the reader with the converter's figure loader.
#include "vellith/backend/images.h"
#include "vellith/backend/latex/latex.h"
#include "vellith/backend/registry.h"
#include "vellith/env.h"

namespace vellith {

namespace {

// A figure's declared size is checked before anything is decoded: a header that claims
// 100,000 x 100,000 pixels must not make the reader allocate for it.
constexpr std::uint64_t kDefaultMaxFigureSide = 15000;
constexpr std::uint64_t kMaxFigurePixels = 1ull << 26;

// Without the renderer's stage, image files are taken as they are (no PDF figures).
std::optional<PictureImage> load_plain_figure(const std::filesystem::path& folder, std::string_view path) {
  std::string name(path);
  auto bytes = read_local_image(folder, name);
  if (!bytes) return std::nullopt;
  auto picture = normalize_embedded_image(name, *bytes);
  if (!picture) return std::nullopt;
  const std::uint64_t side = env_usize("VELLITH_MAX_RENDER_PIXELS").value_or(kDefaultMaxFigureSide);
  if (picture->width == 0 || picture->height == 0 || picture->width > side || picture->height > side ||
      std::uint64_t{picture->width} * picture->height > kMaxFigurePixels)
    return std::nullopt;
  return picture;
}

}  // namespace

ReaderOutcome route_latex(ReaderContext& c) {
  LatexImageLoader loader = c.stages.render_embedded_pdf ? LatexImageLoader(c.stages.render_embedded_pdf)
                                                         : LatexImageLoader(&load_plain_figure);
  return latex_convert(c.source, loader);
}

}  // namespace vellith
