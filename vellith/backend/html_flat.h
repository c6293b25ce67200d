// The flat block list of an HTML page: headings, paragraphs with Markdown emphasis and links,
// list items with numbers and levels, code with languages, tables, pictures, check boxes.
#pragma once
#include <cstdint>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/html_dom.h"

namespace vellith::html {

void emit_html_flat_blocks(const Dom& dom, std::uint32_t body, std::vector<DocNode>& nodes, ImageResolver& resolver);

}  // namespace vellith::html
