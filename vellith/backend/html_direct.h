// The element tree of a page this program wrote, read without the HTML5 parser when the page keeps
// to plain nesting: every end tag closes the element open last, no tag triggers the parser's
// repair rules (implied ends, foster parenting, reopened formatting), and the text holds only the
// character references our writers use. The result equals `parse_html_dom` of the same text;
// anything outside that subset is declined and goes to the parser.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "vellith/backend/html_dom.h"

namespace vellith::html {

// What a page may use beyond the plain subset (double-quoted attributes, no comments, void
// elements without a closing slash). Each is read as the parser reads it; a writer that never
// produces one keeps it off, so a page of its that holds one goes to the parser.
struct DirectSyntax {
  bool single_quotes = false;       // attribute values in '...'
  bool comments = false;            // <!--text-->, where the text holds no "--!"
  bool self_closing_voids = false;  // <br/>, <meta .../>: the slash on a void element
  bool known_valid_utf8 = false;    // the caller has checked the page is valid UTF-8
};

// The tree of a page of the form
//   ["<!DOCTYPE html>"] "<html>" ["<head>" head "</head>"] "<body>" body "</body>" "</html>"
// with whitespace allowed around the frame's tags and a head of `meta`, `title` and `style`
// elements, as the HTML parser would build it; none when the page needs the parser. Pages nested
// within `depth_limit` elements below the body only (the HTML reader's nesting limit), so the
// reader's own depth checks pass the same way on both paths.
std::optional<Dom> read_direct_dom(std::string_view html, std::uint64_t depth_limit, const DirectSyntax& syntax = {});

}  // namespace vellith::html
