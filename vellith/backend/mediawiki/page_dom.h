// The element tree of a page the renderer wrote, read without the HTML5 parser when the page
// keeps to plain nesting: every end tag closes the element open last, no tag triggers the
// parser's repair rules (implied ends, foster parenting, reopened formatting), and the text holds
// only the character references the renderer writes. The result equals `parse_html_dom` of the
// same text; anything outside that subset is declined and goes to the parser.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "vellith/backend/html_dom.h"
#include "vellith/backend/mediawiki/render.h"

namespace vellith::mediawiki {

// "<html><body>" + body + "</body></html>" as the HTML parser would build it, or none when the
// page needs the parser. Pages nested within `depth_limit` elements only (the HTML reader's
// nesting limit), so the reader's own depth checks pass the same way on both paths. With
// `known_valid_utf8` the caller vouches for the text's encoding and it is not checked again.
std::optional<html::Dom> read_page_dom(std::string_view html, std::uint64_t depth_limit, bool known_valid_utf8 = false);

// The same tree for the page "<html><body>" + heading + text + "</body></html>", where the text is
// the rendered body with its emphasis balanced as `render_page_body` balances it: the balanced
// pieces go into the tree as they are made, without the balanced text or the page being written
// out. None where `read_page_dom` of that page would give none, and where a tag of the page is
// not whole within one piece of the balancing.
std::optional<html::Dom> read_rendered_page_dom(std::string_view heading, const RenderedBody& body, bool keep_bold,
                                                bool keep_italic, std::uint64_t depth_limit,
                                                bool known_valid_utf8 = false);

}  // namespace vellith::mediawiki
