// The metadata pass: the metadata block a source format carries (Office properties, ODF and
// EPUB metadata, the PDF Info dictionary, EXIF), as one DocumentMetadata. Never fails.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "vellith-core/document.h"
#include "vellith/source.h"

namespace vellith {

struct ConverterStages;

// The PDF Info dictionary and Markdown front matter come from the converter's stages; without
// them those formats give the empty metadata.
DocumentMetadata extract_metadata(const ConverterStages& stages, const ConvertSource& source,
                                  const std::optional<std::string>& password);
DocumentMetadata extract_metadata(const ConvertSource& source, const std::optional<std::string>& password);
DocumentMetadata read_odf_meta(std::string_view xml_text);
// "2021:03:04 05:06:07" -> "2021-03-04T05:06:07"; other texts come back trimmed.
std::string normalize_exif_datetime(std::string_view text);
// Little-endian UTF-16 up to the first zero unit; unpaired surrogates become U+FFFD.
std::string decode_xp_tag(std::string_view bytes);
// "a, b; c" -> {"a", "b", "c"}.
std::vector<std::string> name_list(std::string_view text);

}  // namespace vellith
