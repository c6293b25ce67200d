// The image references of documents read from files (HTML, Markdown, AsciiDoc): data URIs,
// members of the container the document came from, and files beside the document, each under
// the conversion's image policy and budget.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vellith-core/document.h"
#include "vellith/backend/images.h"
#include "vellith/options.h"

namespace vellith {

struct DocumentImageSources {
  ImageLimits limits;
  std::shared_ptr<ImageBudget> budget;
  std::optional<std::filesystem::path> base_directory;
  std::map<std::string, std::shared_ptr<const Bytes>> members;
};

std::optional<PictureImage> resolve_document_image(const DocumentImageSources& state, std::string_view reference);
// "%" and two hexadecimal digits become that byte; every other byte is copied.
std::string percent_decode_bytes(std::string_view text);
// The canonical path of a relative reference when it lies inside the canonical base directory.
std::optional<std::filesystem::path> resolve_relative_image_path(const std::optional<std::filesystem::path>& base,
                                                                 std::string_view candidate);

}  // namespace vellith
