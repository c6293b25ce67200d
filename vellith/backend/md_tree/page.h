// The HTML page of a Markdown item tree, written from the tree itself: the page `export_html`
// writes for a document that holds only the tree, without building the document value first.
#pragma once
#include <optional>
#include <string>

#include "vellith-core/document.h"
#include "vellith-core/html_export.h"

namespace vellith::md {

// The page, byte for byte `export_html` of a nameless document with `tree` and `marks`; none when
// the tree holds what this writer leaves to the exporter (tables, pictures, formulas, captions,
// notes, content outside the body).
std::optional<std::string> markdown_tree_page(ItemTree tree, const HtmlRoundTripMarks& marks);
// False when `markdown_tree_page` would leave `tree` to the exporter, so that a caller who still
// needs the tree afterwards knows whether to hand it over or keep it.
bool markdown_tree_page_covers(const ItemTree& tree, const HtmlRoundTripMarks& marks);

}  // namespace vellith::md
