// The flat node list of a Markdown document: one node per block, each holding Markdown text
// written back from the inline events (escaped so that it reads back as the same Markdown).
#pragma once
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/markdown/events.h"

namespace vellith::md {

struct MdOptions {
  bool keep_source_text = false;  // texts as the parser gave them, unescaped
  // Only the item tree is read (the document JSON, say): the flat walk is left out where its
  // blocks are all it would give.
  bool tree_only = false;
  // The item tree keeps the source blocks of its raw HTML.
  bool source_blocks = true;
};

// Raw HTML blocks read as flat text at the nesting limit add one notice to `notices`.
void walk_markdown_events(const MdOptions& options, const Events& events, std::vector<DocNode>& nodes,
                          ImageResolver& resolver, std::vector<DocWarning>& notices);

// What the walk would add to `notices` (its raw HTML blocks read at their nesting limit), without
// its nodes, when that is all it does beside them: no picture it meets can resolve and nothing
// lies nested so deep that it would pass over it. False, with nothing added, otherwise.
bool walk_markdown_notices(const Events& events, ImageResolver& resolver, std::vector<DocWarning>& notices);

// Inline events from `pos` (advanced) up to the first event that ends the run.
std::vector<std::string> serialize_markdown_inline(const MdOptions& options, const Events& events, std::size_t& pos,
                                                   bool cell_mode);
std::string finish_block_text(const std::vector<std::string>& pieces, bool keep_source_text);
// The core of `text` as a Markdown link, when `normalize_href` accepts the target and it has a
// scheme; otherwise the text unchanged.
std::string resolve_link_target(std::string_view text, std::string_view target);
// Nonzero when the inline HTML is a "<br" tag.
bool is_break_tag(std::string_view html);

}  // namespace vellith::md
