// The picture of a file a LaTeX source names with \includegraphics: the converter's
// `render_embedded_pdf` stage, which programs install beside the PDF stages.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "vellith-core/document.h"

namespace vellith::pdf::pipeline {

// The file `path` below `folder` (links and ".." that lead out are refused): a PDF's first page
// drawn at twice its size in points (144 dpi) when both sides fit VELLITH_MAX_RENDER_PIXELS
// (15000), any other picture decoded and encoded again as PNG at its own resolution (else 72).
// None on any failure; nothing is reported. Safe to call from several threads at once.
std::optional<PictureImage> render_embedded_pdf(const std::filesystem::path& folder, std::string_view path);

}  // namespace vellith::pdf::pipeline
