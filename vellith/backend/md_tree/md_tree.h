// The item tree of a Markdown document, built from a second parse of the working text. Raw
// HTML blocks send the tree through the HTML exporter and back through the HTML reader.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/markdown/events.h"

namespace vellith::md {

// None when the raw HTML blocks could not be found again in the exported page.
std::optional<ItemTree> build_markdown_item_tree(std::string_view text, ImageResolver& resolver,
                                                 std::vector<DocWarning>& notices);
// The same from the merged events of `text` (`merge_text_events(read_markdown_events(text), text)`),
// when the caller has them already. Without `source_blocks` the tree keeps no source blocks of
// the raw HTML's page (nothing the document JSON writes).
std::optional<ItemTree> build_markdown_item_tree(Events events, std::string_view text, ImageResolver& resolver,
                                                 std::vector<DocWarning>& notices, bool source_blocks = true);

}  // namespace vellith::md
