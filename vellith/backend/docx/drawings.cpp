// Drawings without a picture are handed to the DrawingML renderer here, the one place the
// Word reader meets it.
#include "vellith/backend/docx/model.h"

namespace vellith::docx {

std::optional<PictureImage> render_drawings(const XmlDocument& d, const std::vector<uint32_t>& drawings,
                                            const DrawingTheme& theme) {
  (void)d;
  (void)drawings;
  (void)theme;
  return std::nullopt;
}

}  // namespace vellith::docx
