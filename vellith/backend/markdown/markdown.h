// The Markdown reader: front matter removed (it becomes the metadata through the converter's
// stage), pipe rows and backslash math rewritten, the text parsed twice: once for the flat
// node list, once for the item tree.
#pragma once
#include <optional>
#include <string_view>

#include "vellith/backend/html.h"
#include "vellith/backend/markdown/flat.h"
#include "vellith/converter.h"

namespace vellith {

ReaderOutcome markdown_convert(const md::MdOptions& options, const ConvertSource& source, ImageResolver& resolver);
// A converted document from already decoded text (the notebook reader builds its own).
VellithDocument markdown_text_document(const md::MdOptions& options, std::string_view name, std::string_view text,
                                       ImageResolver& resolver);
ReaderOutcome route_markdown(ReaderContext& c);
// Installs the front-matter stage the converter's metadata pass calls for Markdown sources.
void add_markdown_stages(ConverterStages& stages);

}  // namespace vellith
