// Drawings without a picture are handed to the DrawingML renderer here, the one place the
// Word reader meets it.
#include "vellith/backend/docx/model.h"
#include "vellith/backend/drawingml/drawingml.h"

namespace vellith::docx {

std::optional<RenderedDrawing> render_drawings(const XmlDocument& d, const std::vector<uint32_t>& drawings,
                                               const DrawingTheme& theme, bool keep_connector_pictures) {
  auto picture = drawingml::render_drawing_svg(d, drawings, theme);
  if (!picture) return std::nullopt;
  RenderedDrawing out;
  if (auto code = drawingml::connectors_to_mermaid(*picture, keep_connector_pictures))
    out.mermaid = std::move(code->text);
  out.image.mimetype = picture->mimetype;
  out.image.data.assign(picture->data.begin(), picture->data.end());
  out.image.width = picture->width_px;
  out.image.height = picture->height_px;
  out.image.dpi = picture->dpi;
  out.image.display_size = picture->size;
  return out;
}

}  // namespace vellith::docx
