// The media attachment pass (audio and video referenced by a document) and the media-type
// helpers that readers use when they record a linked media file.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/options.h"
#include "vellith/source.h"

namespace vellith {

struct ConversionWarning;

struct MediaSettings {
  bool convert_media = false;
  bool keep_media = false;
  bool keep_source = false;
  uint8_t image_sources = 0;
  std::vector<std::string> image_source_list;
  ImageLimits limits;
  std::pair<std::optional<std::string>, std::optional<std::string>> media_texts;
};

void attach_media(VellithDocument& document, const ConvertSource& source, const MediaSettings& settings,
                  std::vector<ConversionWarning>& errors);

std::optional<std::string> mime_type_for_extension(std::string_view name);
std::string media_file_name(std::string_view reference);
std::optional<MediaReference> media_item_for_path(bool audio_only, std::string_view reference);
std::string media_source_name(const ConvertSource& source);

}  // namespace vellith
